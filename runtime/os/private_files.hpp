// Private folders and files: folders open to their owner alone, files created exclusively and
// without following links, written whole or not at all, and read without following links.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime {

// Removes whatever lies at `folder` (a leftover folder, a file or a link; a link is removed,
// not followed) and creates it afresh, readable and writable by its owner only (0700).
runtime::Result<> make_private_folder(const std::filesystem::path& folder);

// Creates `folder` and its missing parents, or keeps it when it exists, and makes `folder`
// itself readable and writable by its owner only (POSIX: 0700; on Windows it keeps the access
// of the user's folder it is made in).
runtime::Result<> ensure_private_folder(const std::filesystem::path& folder);

// A new folder of a name of its own in the temporary folder, open to this user alone, for
// `what` (worded into the failure: "could not create a private folder for <what>"). Each
// platform folder defines it.
runtime::Result<std::filesystem::path> make_private_temp_folder(std::string_view name_prefix,
                                                                std::string_view what);

// Which step of write_into_place failed, and the system's reason.
enum class WriteStep { create, write, permissions, flush, rename };
struct WriteFailure {
  WriteStep step;
  std::string reason;
};

// Writes a file whole or not at all: the bytes go to `partial` (created exclusively, no link
// followed, with `create_mode` less the umask), get `exact_mode` when given, are flushed to
// the disk, and `partial` is renamed over `target`. Readers see the old file or the new one,
// never a part. On failure `partial` is removed and `target` is left as it was. The modes
// are POSIX permission bits; Windows files keep the access of their folder.
std::expected<void, WriteFailure> write_into_place(const std::filesystem::path& partial,
                                                   const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes,
                                                   unsigned create_mode = 0600,
                                                   std::optional<unsigned> exact_mode = {});

// Creates `path`, which must not exist (a planted link counts as existing), owner-only, writes
// the bytes and flushes them to the disk.
runtime::Result<> write_new_file(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes);

// Reads a regular file whole, not following a link at `path`, failing above `max_bytes`. What
// is not a regular file (a FIFO, a device, a folder) fails without being waited for.
runtime::Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes);

// The size of the regular file at `path`, opened as read_regular_file opens it.
runtime::Result<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// Reads a regular file as read_regular_file does, handing it to `piece` part after part
// instead of holding it whole; a failure of `piece` ends the read with its text.
using FilePiece = std::function<runtime::Result<>(std::span<const std::uint8_t>)>;
runtime::Result<> read_regular_file_in_pieces(const std::filesystem::path& path,
                                              std::uint64_t max_bytes, const FilePiece& piece);

// A file being written from its start: created as write_new_file creates it, its bytes
// appended as they come, flushed to the disk by finish(). Closed when it ends.
class NewFile {
 public:
  explicit NewFile(std::filesystem::path path) : path_(std::move(path)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  runtime::Result<> create();
  runtime::Result<> append(std::span<const std::uint8_t> bytes);
  // Removes the file and creates it empty again.
  runtime::Result<> recreate();
  runtime::Result<> finish();
  // Closes and removes the file, whatever state it is in.
  void discard();
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Copies the regular file at `from` (read as read_regular_file_in_pieces reads) to a new file
// at `to` (created as write_new_file creates it), failing above `max_bytes`.
runtime::Result<> copy_to_new_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to, std::uint64_t max_bytes);

// Makes the renames within the folder durable (POSIX: the folder's entry list is flushed).
void flush_directory(const std::filesystem::path& directory);

}  // namespace qel::runtime
