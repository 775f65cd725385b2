// The freedesktop form of the scheme registration, for the desktop's own tools and tests.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/base/result.hpp"
#include "runtime/launch/deep_link.hpp"

namespace qel::runtime {

// Where the freedesktop form of the registration lives.
struct DesktopEntryPlaces {
  std::filesystem::path applications_dir;  // $XDG_DATA_HOME/applications
  std::filesystem::path mimeapps_list;     // $XDG_CONFIG_HOME/mimeapps.list
};

// The places under the user's XDG folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME, else under HOME).
Result<DesktopEntryPlaces> user_desktop_entry_places();

// Freedesktop registration: the desktop entry "<identifier>.desktop" that opens
// x-scheme-handler/<scheme> with the executable, made the default handler in mimeapps.list.
// `places` unset: the user's XDG folders, looked up at every registration. `executable`
// unset: the running executable.
//
// The entry is checked the way the desktop reads it before it replaces the previous one; a
// mimeapps.list that exists but cannot be read completely is left as it is and the
// registration fails; a rewritten one keeps every other line and its mode and is replaced
// in one step.
std::unique_ptr<SchemeRegistry> make_desktop_entry_registry(
    std::string identifier, std::string display_name,
    std::optional<DesktopEntryPlaces> places = std::nullopt, ExecutableSource executable = {});

}  // namespace qel::runtime
