// The operating system's half of the single-instance guard: the rendezvous that decides which
// launch runs, the running instance's end that takes later launches' records, and a later
// launch's connection to it. Declared once here, defined in the platform folder (Linux: a
// Unix-domain socket in the user's runtime folder; Windows: a named mutex and a named pipe).
// Each end checks that the other is a process of the same user (and, on Windows, session).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "runtime/base/result.hpp"
#include "runtime/launch/hand_over.hpp"

namespace qel::runtime {

// A later launch whose record was taken, waiting for the running instance's acknowledgement.
class HandOverPeer {
 public:
  HandOverPeer() = default;
  HandOverPeer(const HandOverPeer&) = delete;
  HandOverPeer& operator=(const HandOverPeer&) = delete;
  virtual ~HandOverPeer() = default;
  // Tells the later launch that its record arrived; it then ends with status 0.
  virtual void acknowledge() = 0;
};

struct ReceivedHandOver {
  HandOver record;
  std::unique_ptr<HandOverPeer> peer;
};

// The running instance's end of the rendezvous. Peers that are refused (another user, a
// malformed, oversized or stalled record) are dropped unacknowledged inside next().
class HandOverListener {
 public:
  HandOverListener() = default;
  HandOverListener(const HandOverListener&) = delete;
  HandOverListener& operator=(const HandOverListener&) = delete;
  // Gives the rendezvous up, so that a later launch can claim it.
  virtual ~HandOverListener() = default;
  // Waits for the next later launch and takes its record; nothing once stop() was called.
  virtual std::optional<ReceivedHandOver> next() = 0;
  // Ends a wait in next() from another thread.
  virtual void stop() = 0;
};

// A later launch's connection to the running instance.
class RunningInstance {
 public:
  RunningInstance() = default;
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;
  virtual ~RunningInstance() = default;
  // Sends the record and waits for the acknowledgement; fails without it.
  virtual Result<> hand_over(const HandOver& record) = 0;
};

// Exactly one of the two: this launch runs (listener), or another instance runs (running).
struct InstanceClaim {
  std::unique_ptr<HandOverListener> listener;
  std::unique_ptr<RunningInstance> running;
};

// Claims the rendezvous named after the application identifier, or reaches the instance that
// holds it.
Result<InstanceClaim> claim_instance(std::string_view identifier);

// Flushes the C streams and ends the process with the status at once: no other thread, exit
// handler or destructor runs.
[[noreturn]] void end_process_now(int status);

}  // namespace qel::runtime
