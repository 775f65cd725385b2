/*
 * Registers the `download:cancel` and `download:show` bridge commands, each wrapping a `Downloads`
 * method behind the same checks: a valid unsigned `id` argument and a calling window, whose label
 * then names that window to `Downloads`.
 */
#include "runtime/downloads/page_operations.hpp"

#include <cstdint>
#include <string>

namespace qel::runtime::downloads {
namespace {

// A missing, negative, fractional or non-numeric `id` gives an error that names the command.
Result<std::uint64_t> id_argument(const bridge::Call& call) {
  const auto it = call.args.find("id");
  if (it == call.args.end() || !it->is_number_unsigned()) {
    return fail("invalid args `id` for command `" + call.operation + "`: expected a download's id");
  }
  return it->get<std::uint64_t>();
}

}  // namespace

void add_page_operations(bridge::Bridge& bridge, Downloads& downloads) {
  // The handlers hold `downloads` by reference, so it must outlive the bridge's use of them.
  const auto operation = [&downloads](auto act) {
    return [&downloads, act](bridge::Host& /*host*/,
                             const bridge::Call& call) -> Result<nlohmann::json> {
      auto id = id_argument(call);
      if (!id) {
        return fail(id.error());
      }
      // A call without a window gets the same answer as an unknown id.
      if (call.window == nullptr) {
        return fail(std::string(kUnknownDownload));
      }
      return act(downloads, call.window->label(), *id);
    };
  };
  bridge.add_built_in("download:cancel",
                      operation([](Downloads& d, const std::string& window, std::uint64_t id) {
                        return d.cancel(window, id);
                      }));
  bridge.add_built_in("download:show",
                      operation([](Downloads& d, const std::string& window, std::uint64_t id) {
                        return d.show(window, id);
                      }));
}

}  // namespace qel::runtime::downloads
