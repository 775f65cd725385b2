// The open-database table: connection string -> the pool of that database, behind the
// asynchronous read-write lock. The service's statements hold it for reading while they run;
// load, close and the row cache's open hold it for writing.
//
// Connection strings are compared as their files' names are judged (data_dir.hpp): ASCII
// letter case does not count, so "sqlite:Notes.db" and "sqlite:notes.db" are one database.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/async/rw_lock.hpp"
#include "runtime/sql/pool.hpp"

namespace qel::runtime::sql {

// Orders connection strings with ASCII letters folded to lower case.
struct CaseBlindLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
          return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
        });
  }
};

using DatabaseMap = std::map<std::string, std::shared_ptr<Pool>, CaseBlindLess>;
using DbInstances = async::AsyncRwLock<DatabaseMap>;

// The most databases open at once in one process, by load and open_row_cache together. Each
// holds a few file descriptors (the file, its journal or WAL files): far below the usual
// limit of 1024, so that a page opening database after database cannot take the descriptors
// the shell needs for its windows, its files and the hand-over of later launches.
inline constexpr std::size_t kMaxOpenDatabases = 64;

// Whether `db` may be added to the table: it is there already, or there is room.
inline bool has_room_for(const DatabaseMap& table, std::string_view db) {
  return table.contains(db) || table.size() < kMaxOpenDatabases;
}

}  // namespace qel::runtime::sql
