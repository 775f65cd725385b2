// The helpers of the updater tests that use POSIX: temporary folders, TMPDIR, programs.
#include "tests/updater/support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace qel::runtime::updater::testing {

// mkdtemp replaces the trailing XXXXXX in place and creates the folder readable by its owner only,
// so pattern then holds the final path.
TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "qel-updater-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

TmpDirOverride::TmpDirOverride() {
  // dir_ is constructed before this body runs, so TMPDIR only ever names an existing folder; dir_
  // is destroyed after the destructor body has restored the variable.
  if (const char* old = std::getenv("TMPDIR")) {
    saved_ = old;
  }
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
}

TmpDirOverride::~TmpDirOverride() {
  if (saved_) {
    ::setenv("TMPDIR", saved_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

int run(const std::vector<std::string>& argv) {
  // posix_spawnp takes mutable char pointers, so a copy of the arguments supplies them, ended by
  // the null pointer exec needs.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  args.reserve(copy.size() + 1);
  for (auto& a : copy) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null, so a program neither waits on the test's input nor
  // writes into its output; standard error stays as it is.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    return -1;
  }
  int status = 0;
  // A failed wait, or a program ended by a signal, also gives -1, as a failed start does.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

MinisignKey::MinisignKey() {
  const auto dir = dir_.path().string();
  // -W makes a key without a password, so sign can run with no input.
  if (run({"minisign", "-G", "-W", "-p", dir + "/key.pub", "-s", dir + "/key.sec"}) != 0) {
    throw std::runtime_error("minisign could not make a key pair");
  }
}

std::string MinisignKey::pubkey_base64() const {
  return base64(read_text(dir_.path() / "key.pub"));
}

std::string MinisignKey::sign(const std::filesystem::path& file, std::string_view trusted_comment,
                              bool legacy) const {
  const auto signature = dir_.path() / "last.minisig";
  std::vector<std::string> argv{"minisign", "-S",
                                "-s",       (dir_.path() / "key.sec").string(),
                                "-m",       file.string(),
                                "-x",       signature.string(),
                                "-t",       std::string(trusted_comment)};
  if (legacy) {
    argv.emplace_back("-l");
  }
  if (run(argv) != 0) {
    throw std::runtime_error("minisign could not sign " + file.string());
  }
  return base64(read_text(signature));
}

}  // namespace qel::runtime::updater::testing
