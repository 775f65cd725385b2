#include <gio/gio.h>

#include <string>

#include "runtime/os/opener.hpp"

namespace qel::runtime {
namespace {

class GioOpener final : public Opener {
 public:
  Result<> open_url(std::string_view url) override {
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error) == FALSE) {
      std::string message = error != nullptr ? error->message : "no handler for the address";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace qel::runtime
