// Reading and replacing a user's own settings file without ever losing what it held: a file
// that exists is read completely or not at all, and a new version replaces it in one step.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/base/result.hpp"

namespace qel::runtime {

struct ExistingFile {
  std::string contents;
  // The permission bits of the file; nothing when there is no file.
  std::optional<mode_t> mode;
};

// The whole of the regular file at `path`, or an empty ExistingFile without a mode when there
// is none. Fails when something exists there that cannot be read completely (no permission,
// a read error part-way, not a regular file, a file that shrank while being read).
Result<ExistingFile> read_existing(const std::filesystem::path& path);

// Writes the contents to a new file beside `path`, flushes it to disk and renames it over
// `path`: readers see the old file or the new one, never a part. The new file gets `mode`,
// or the default mode of new files when it is nothing. The folder is created when missing.
Result<> replace_file(const std::filesystem::path& path, const std::string& contents,
                      std::optional<mode_t> mode);

}  // namespace qel::runtime
