// Keeps a connection to its own database file. A page owns everything inside its file, but
// no statement may reach another file, load code into the process or change settings that
// belong to the whole process:
//
// - ATTACH of any file is refused; only an empty name, SQLite's private temporary database
//   (which plain VACUUM builds its copy in), is allowed, and at most one at a time. This
//   closes ATTACH of a path or of a "file:" URI, and VACUUM INTO a path.
// - Extensions cannot be loaded (the load_extension() function and its C switch are off), and
//   fts3_tokenizer(), which hands out and takes raw pointers, is refused.
// - The pragmas that name a folder for files (temp_store_directory, data_store_directory),
//   that show the file's path (database_list), that set limits for the whole process
//   (hard_heap_limit, soft_heap_limit), or that give up the protections below
//   (trusted_schema, writable_schema set to a value) are refused.
// - Defensive mode is on (no writes to the schema or to raw pages), and the schema is not
//   trusted: functions with side effects and virtual tables are not run from views, triggers
//   or indexes stored in the file.
//
// A refused statement fails with SQLite's "not authorized" error.
#pragma once

#include "runtime/base/result.hpp"

struct sqlite3;

namespace qel::runtime::sql {

// Applies the settings above to a freshly opened connection.
Result<> contain(sqlite3* db);

}  // namespace qel::runtime::sql
