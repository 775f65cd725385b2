/*
 * Checks how EventBus dispatches. Listeners of one event run in the order they were added,
 * once-listeners are dropped after their first call, and listen returns an id that unlisten takes.
 * A listener may also remove itself and emit another event during its own dispatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/events.hpp"

namespace {

using qel::runtime::EventBus;

TEST(EventBus, ListenersRunInOrderAndOnceListenersRunOnce) {
  EventBus bus;
  std::vector<std::string> seen;
  bus.listen("ready", [&](const std::string& p) { seen.push_back("a:" + p); });
  bus.once("ready", [&](const std::string& p) { seen.push_back("b:" + p); });
  const auto c = bus.listen("other", [&](const std::string& p) { seen.push_back("c:" + p); });
  bus.emit("ready", "1");
  bus.emit("ready", "2");
  bus.unlisten(c);
  bus.emit("other", "3");
  // "b" appears only for the first emit. "c" never appears, since it was removed before "other"
  // was emitted.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:1", "a:2"}));
}

TEST(EventBus, ListenersMayEmitAndUnlistenThemselves) {
  EventBus bus;
  std::vector<std::string> seen;
  qel::runtime::EventId self = 0;
  self = bus.listen("first", [&](const std::string& p) {
    seen.push_back("first:" + p);
    // The removal holds for later emits, so "y" reaches no listener. The nested emit still reaches
    // the "second" listener, giving "second:x!".
    bus.unlisten(self);
    bus.emit("second", p + "!");
  });
  bus.listen("second", [&](const std::string& p) { seen.push_back("second:" + p); });
  bus.emit("first", "x");
  bus.emit("first", "y");
  EXPECT_EQ(seen, (std::vector<std::string>{"first:x", "second:x!"}));
}

}  // namespace
