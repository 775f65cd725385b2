#include "src/auto_update/staging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "runtime/paths.hpp"
#include "runtime/url/utf8.hpp"

namespace qel::app {
namespace fs = std::filesystem;

namespace {

// The working name staged files are written under; never a staged name itself.
constexpr std::string_view kWorkingName = "staging.partial";

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// Writes the bytes to `path` (created or truncated) and flushes them to the disk.
runtime::Result<> write_flushed(const fs::path& path, std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");  // the path's own UTF-16, any characters
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
  if (file == nullptr) {
    return runtime::fail("cannot create " + path.string() + ": " + system_error_text(errno));
  }
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_error = errno;
  bool flushed = written && std::fflush(file) == 0;
#ifdef _WIN32
  flushed = flushed && _commit(_fileno(file)) == 0;
#else
  flushed = flushed && ::fsync(::fileno(file)) == 0;
#endif
  const int flush_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    const int error = !written ? write_error : (!flushed ? flush_error : errno);
    return runtime::fail("cannot write " + path.string() + ": " + system_error_text(error));
  }
  return {};
}

// Makes a rename within the folder durable (POSIX: the folder's entry list is flushed).
void flush_directory([[maybe_unused]] const fs::path& directory) {
#ifndef _WIN32
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    (void)::close(fd);
  }
#endif
}

runtime::Result<> write_into_place(const fs::path& directory, const fs::path& target,
                                   std::span<const std::uint8_t> bytes) {
  const fs::path working = directory / kWorkingName;
  if (auto written = write_flushed(working, bytes); !written) {
    std::error_code ignored;
    fs::remove(working, ignored);
    return written;
  }
  std::error_code error;
  fs::rename(working, target, error);
  if (error) {
    fs::remove(working, error);
    return runtime::fail("cannot rename " + working.string() + " to " + target.string() + ": " +
                         error.message());
  }
  flush_directory(directory);
  return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

runtime::Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return runtime::fail("cannot open " + path.string() + ": " + system_error_text(errno));
  }
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return runtime::fail("cannot read " + path.string());
  }
  return bytes;
}

}  // namespace

runtime::Result<fs::path> staging_directory(std::string_view identifier) {
  auto directory = runtime::paths::local_data_dir(identifier);
  if (!directory) {
    return directory;
  }
  std::error_code error;
  fs::create_directories(*directory, error);
  if (error || !fs::is_directory(*directory, error)) {
    return runtime::fail("cannot create " + directory->string() + ": " +
                         (error ? error.message() : std::string("not a folder")));
  }
  return directory;
}

fs::path staged_file_path(const fs::path& directory, std::string_view version) {
  std::string name(kStagedPrefix);
  name.append(version).append(kStagedSuffix);
  return directory / name;
}

fs::path staged_signature_path(const fs::path& staged_file) {
  fs::path signature = staged_file;
  signature += std::string(kSignatureSuffix);
  return signature;
}

std::optional<std::string> staged_version_of(std::string_view file_name) {
  if (!url::detail::is_valid_utf8(file_name) ||
      file_name.size() < kStagedPrefix.size() + kStagedSuffix.size() ||
      !file_name.starts_with(kStagedPrefix) || !file_name.ends_with(kStagedSuffix)) {
    return std::nullopt;
  }
  std::string version(file_name.substr(
      kStagedPrefix.size(), file_name.size() - kStagedPrefix.size() - kStagedSuffix.size()));
  if (!parse_version_parts(version)) {
    return std::nullopt;
  }
  return version;
}

runtime::Result<std::optional<StagedCandidate>> newest_staged_candidate(
    const fs::path& directory, const VersionParts& running) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    return runtime::fail("cannot list " + directory.string() + ": " + error.message());
  }
  std::optional<StagedCandidate> newest;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    const std::string name = entries->path().filename().string();
    auto version = staged_version_of(name);
    if (!version) {
      continue;
    }
    auto parts = parse_version_parts(*version);
    if (!parts || *parts <= running) {
      continue;
    }
    if (!newest || *parts >= newest->parts) {
      newest = StagedCandidate{std::move(*parts), std::move(*version), entries->path()};
    }
  }
  return newest;
}

void remove_stale_staged(const fs::path& directory, const std::optional<fs::path>& keep) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    return;
  }
  const std::optional<fs::path> keep_signature =
      keep ? std::optional(staged_signature_path(*keep)) : std::nullopt;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    const fs::path& path = entries->path();
    const std::string name = path.filename().string();
    if (!url::detail::is_valid_utf8(name) || !name.starts_with(kStagedPrefix) || path == keep ||
        path == keep_signature) {
      continue;
    }
    std::error_code ignored;
    if (!fs::is_directory(path, ignored)) {
      fs::remove(path, ignored);
    }
  }
}

runtime::Result<fs::path> stage_installer(const fs::path& directory, std::string_view version,
                                          std::span<const std::uint8_t> installer,
                                          std::string_view signature) {
  const fs::path target = staged_file_path(directory, version);
  if (auto written =
          write_into_place(directory, staged_signature_path(target), as_bytes(signature));
      !written) {
    return runtime::fail(written.error());
  }
  if (auto written = write_into_place(directory, target, installer); !written) {
    return runtime::fail(written.error());
  }
  return target;
}

runtime::Result<StagedInstaller> read_staged(const fs::path& staged_file) {
  auto bytes = read_whole(staged_file);
  if (!bytes) {
    return runtime::fail(bytes.error());
  }
  auto signature = read_whole(staged_signature_path(staged_file));
  if (!signature) {
    return runtime::fail(signature.error());
  }
  return StagedInstaller{std::move(*bytes), std::string(signature->begin(), signature->end())};
}

}  // namespace qel::app
