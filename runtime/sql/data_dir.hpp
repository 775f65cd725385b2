// Where the service keeps database files: the user's roaming application-data folder joined
// with the application identifier ($XDG_DATA_HOME/<identifier> on Linux), and how a
// "sqlite:" connection string names a file in it.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace qel::runtime::sql {

inline constexpr std::string_view kSqlitePrefix = "sqlite:";

// The application-data directory; not created here.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Whether `name` may be the file name of a database the service loads: 1 to 255 bytes of
// ASCII letters, digits, '.', '-' and '_', not beginning with '.', and not the name of one of
// SQLite's own side files (a "-journal", "-wal" or "-shm" file, or a super-journal), which a
// page opening as a database would damage the database they belong to. A name of this kind
// cannot leave the directory.
bool is_database_file_name(std::string_view name);

// The file behind a connection string "sqlite:<file name>", inside `directory`.
Result<std::filesystem::path> database_file(const std::filesystem::path& directory,
                                            std::string_view db);

}  // namespace qel::runtime::sql
