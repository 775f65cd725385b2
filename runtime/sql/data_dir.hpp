// Where the service keeps database files: the user's roaming application-data folder joined
// with the application identifier ($XDG_DATA_HOME/<identifier> on Linux), and how a
// "sqlite:" connection string names a file in it.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime::sql {

inline constexpr std::string_view kSqlitePrefix = "sqlite:";

// The application-data directory; not created here.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Names are judged as Windows judges them, on every platform, so that a name means one file
// everywhere: letter case does not count, and a trailing dot is dropped.

// Whether the name is one of Windows' device names (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to
// LPT9), in any case and with any extension: on Windows it opens the device, not a file.
bool is_reserved_device_name(std::string_view name);

// Whether `name` may be the file name of a database the service loads: 1 to 255 bytes of
// ASCII letters, digits, '.', '-' and '_', neither beginning nor ending with '.', not a device
// name, and not the name of one of SQLite's own side files (a "-journal", "-wal" or "-shm"
// file, or a super-journal, in any letter case), which a page opening as a database would
// damage the database they belong to. A name of this kind cannot leave the directory.
bool is_database_file_name(std::string_view name);

// Creates the directory with its missing parents and makes it private to the user (0700 on
// POSIX systems); an existing directory is made private too. Fails with the system's text.
Result<> make_private_dir(const std::filesystem::path& directory);

// The file `name` names in `directory`: on Windows the name itself (the file system ignores
// letter case); elsewhere the file already there whose name differs from `name` in ASCII
// letter case at most, so that a name opens the file it names on Windows. The exact name
// comes first, then the lowest such name in byte order; without one, `name` as given (a new
// file is created with the letters of the first name that opens it).
std::filesystem::path existing_spelling(const std::filesystem::path& directory,
                                        std::string_view name);

// The file behind a connection string "sqlite:<file name>", inside `directory`, in the letter
// case of a file already there (existing_spelling).
Result<std::filesystem::path> database_file(const std::filesystem::path& directory,
                                            std::string_view db);

}  // namespace qel::runtime::sql
