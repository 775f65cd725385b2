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

// A new folder of its own in the temporary directory, open to the current user only, where an
// installer is written (under a working name) before it is started.
Result<std::filesystem::path> create_private_installer_folder();

// Gives the complete installer at `partial`, in a folder of create_private_installer_folder,
// its name `file_name` (a plain name, no folders) in that folder, runnable by the user. So the
// name never shows a partial file.
Result<std::filesystem::path> put_installer_in_place(const std::filesystem::path& partial,
                                                     std::string_view file_name);

// Removes a file of a folder made by create_private_installer_folder together with the folder.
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
