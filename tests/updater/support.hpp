// Helpers of the updater tests: files, temporary folders, base64, and the minisign tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::runtime::updater::testing {

std::string read_text(const std::filesystem::path& path);
// The lines of a text, without their line breaks; a last line needs none.
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
std::vector<std::uint8_t> to_bytes(std::string_view text);

std::string base64(std::string_view text);
std::string unbase64(std::string_view text);

// A base64 minisign signature with its trusted comment replaced (and nothing re-signed).
std::string retrusted(std::string_view signature_base64, std::string_view trusted_comment);

// A committed fixture, as text.
std::string fixture(std::string_view name);

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh temporary folder that TMPDIR names for as long as this lives; the variable is then
// restored as it was.
class TmpDirOverride {
 public:
  TmpDirOverride();
  ~TmpDirOverride();
  TmpDirOverride(const TmpDirOverride&) = delete;
  TmpDirOverride& operator=(const TmpDirOverride&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

// Runs a program with the arguments (no shell); returns its exit status, or -1.
int run(const std::vector<std::string>& argv);

// A key pair made by the minisign tool in a folder of its own.
class MinisignKey {
 public:
  MinisignKey();
  // The public key as the updater configuration carries it.
  std::string pubkey_base64() const;
  // Signs the file; gives base64 of the signature text, as a manifest carries it.
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                   bool legacy = false) const;

 private:
  TempDir dir_;
};

}  // namespace qel::runtime::updater::testing
