// Hands addresses to the operating system's default handler for their scheme (the user's
// browser, mail or telephony application).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "runtime/base/component.hpp"

namespace qel::runtime {

class Opener : public Component {
 public:
  std::string_view name() const override { return "opener"; }
  Result<> initialize(App& /*app*/) override { return {}; }
  // Opens the address with the default handler, naming no particular program.
  virtual Result<> open_url(std::string_view url) = 0;
  // Shows the file in the user's file manager, selected where the file manager can do that,
  // else opens the folder that holds it.
  virtual Result<> show_file(const std::filesystem::path& /*file*/) {
    return fail("showing a file is not available");
  }
};

// The desktop's default handler (Linux: GIO, which follows the user's mimeapps.list).
std::unique_ptr<Opener> make_system_opener();

}  // namespace qel::runtime
