// Starting a verified installer: the operating system's part, defined once in each platform
// folder (runtime/linux/installer.cpp, runtime/windows/installer.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime::updater {

// Writes the bytes to a new folder of their own in the temporary directory, readable by the
// current user only, under `file_name` (a plain name, no folders). The file is written under
// another name first and renamed when complete, so the name never shows a partial file.
Result<std::filesystem::path> write_private_installer(std::span<const std::uint8_t> bytes,
                                                      std::string_view file_name);

// Removes a file written by write_private_installer together with its folder.
void discard_private_installer(const std::filesystem::path& file);

// Starts the installer with the arguments, detached from this process (it outlives it).
// Returns once the operating system has started it.
Result<> start_installer(const std::filesystem::path& file,
                         const std::vector<std::string>& arguments);

// Whether a program of this user holds the named mutex `name` (Windows: in this session's
// "Local\" namespace), which installers hold while they run. Elsewhere: never.
bool installer_running(std::string_view name);

// The arguments this process was started with, without the program itself.
std::vector<std::string> own_arguments();

// Ends this process at once with status 0, after flushing the standard streams; nothing
// else (other threads, destructors) runs.
[[noreturn]] void end_process_for_install();

}  // namespace qel::runtime::updater
