// Linux: the installer is a file of its own in a private temporary folder, made executable
// and started in a session of its own so that it outlives the shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "runtime/os/private_files.hpp"
#include "runtime/updater/installer.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace qel::runtime::updater {

namespace {

std::string system_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> create_private_installer_folder() {
  return make_private_temp_folder("qel-update-", "the installer");
}

Result<std::filesystem::path> put_installer_in_place(const std::filesystem::path& partial,
                                                     std::string_view file_name) {
  if (!plain_file_name(file_name)) {
    return fail("the installer file name `" + std::string(file_name) + "` is not a plain name");
  }
  // The file was created owner-only (0600); it must be runnable. The folder is the user's
  // alone, so the name still means the file written.
  if (::chmod(partial.c_str(), S_IRWXU) != 0) {
    return fail(system_error("could not make the installer executable", errno));
  }
  const std::filesystem::path final_path = partial.parent_path() / file_name;
  if (::rename(partial.c_str(), final_path.c_str()) != 0) {
    return fail(system_error("could not put the installer in place", errno));
  }
  return final_path;
}

void discard_private_installer(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove_all(file.parent_path(), ec);
}

Result<> start_installer(const std::filesystem::path& file,
                         const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_text;
  argv_text.reserve(arguments.size() + 1);
  argv_text.push_back(file.string());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attributes) != 0) {
    return fail("could not start the installer: out of memory");
  }
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return fail("could not start the installer: out of memory");
  }
  // A session of its own (it survives the shell and its terminal), default signal handling,
  // nothing blocked, no input, and none of the shell's other files or sockets.
  sigset_t no_signals;
  sigset_t default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      sigaddset(&default_signals, signal_number);
    }
  }
  int status = posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  status = status != 0 ? status : posix_spawnattr_setsigmask(&attributes, &no_signals);
  status = status != 0 ? status : posix_spawnattr_setsigdefault(&attributes, &default_signals);
  status = status != 0
               ? status
               : posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  status = status != 0 ? status : posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  if (status == 0) {
    // A file just written can be briefly busy while another thread's fork still holds a
    // copy of its descriptor; try again for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      status = posix_spawn(&pid, argv_text[0].c_str(), &actions, &attributes, argv.data(), environ);
      if (status != ETXTBSY) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) {
    return fail(system_error("could not start the installer", status));
  }
  return {};
}

bool installer_running(std::string_view /*name*/) {
  return false;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    out.emplace_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  if (!out.empty()) {
    out.erase(out.begin());
  }
  return out;
}

void end_process_for_install() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qel::runtime::updater
