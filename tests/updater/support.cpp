#include "tests/updater/support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sodium.h>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace qel::runtime::updater::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  return to_bytes(read_text(path));
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

std::string retrusted(std::string_view signature_base64, std::string_view trusted_comment) {
  std::string text = unbase64(signature_base64);
  const std::string prefix = "\ntrusted comment: ";
  const std::size_t start = text.find(prefix);
  const std::size_t end = text.find('\n', start + 1);
  if (start == std::string::npos || end == std::string::npos) {
    throw std::runtime_error("not a minisign signature text");
  }
  text.replace(start, end - start, prefix + std::string(trusted_comment));
  return base64(text);
}

std::string fixture(std::string_view name) {
  return read_text(std::filesystem::path(QEL_UPDATER_FIXTURES) / name);
}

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
  std::filesystem::remove_all(path_, ec);
}

TmpDirOverride::TmpDirOverride() {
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

int run(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  args.reserve(copy.size() + 1);
  for (auto& a : copy) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

MinisignKey::MinisignKey() {
  const auto dir = dir_.path().string();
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
