#include "runtime/sql/connection.hpp"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "runtime/sql/containment.hpp"
#include "runtime/sql/errors.hpp"
#include "runtime/sql/json_text.hpp"

namespace qel::runtime::sql {
namespace {

// SQLite's SQLITE_STATIC without the C cast of its macro: every bound buffer outlives the
// statement's run (the bindings are cleared when the run ends).
const sqlite3_destructor_type kStatic = nullptr;

// Buffers made while binding (BLOBs from arrays, JSON text), kept until the run ends.
using BindStorage = std::deque<std::string>;

// Only these five ASCII blanks count; a vertical tab or any other byte makes only_trivia answer
// false.
bool is_sql_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Whether the text holds nothing but blanks, semicolons and comments.
bool only_trivia(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_sql_space(text[at]) || text[at] == ';') {
      ++at;
    } else if (text.substr(at, 2) == "--") {
      const std::size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(at, 2) == "/*") {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// Maps each JSON type to a SQLite binding: null, booleans as 1 or 0, integers, doubles, strings
// bound without copying, what is_byte_array accepts as a BLOB, and anything else as its compact
// JSON text kept in storage.
Result<> bind_value(sqlite3_stmt* statement, int index, const nlohmann::json& value,
                    BindStorage& storage) {
  int code = SQLITE_OK;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      code = sqlite3_bind_null(statement, index);
      break;
    case nlohmann::json::value_t::boolean:
      code = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
      break;
    case nlohmann::json::value_t::number_integer:
      code = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // 9223372036854775808 and above cannot be held by a 64-bit signed integer, so the failure
      // names the 1-based parameter index instead.
      if (number > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail(errors::value_out_of_range(static_cast<std::size_t>(index)));
      }
      code = sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number));
      break;
    }
    case nlohmann::json::value_t::number_float:
      code = sqlite3_bind_double(statement, index, value.get<double>());
      break;
    case nlohmann::json::value_t::string: {
      // The JSON outlives the statement's run, and the bindings are cleared after it.
      const auto& text = value.get_ref<const std::string&>();
      code = sqlite3_bind_text64(statement, index, text.data(), text.size(), kStatic, SQLITE_UTF8);
      break;
    }
    case nlohmann::json::value_t::array:
      if (is_byte_array(value)) {
        if (value.empty()) {
          code = sqlite3_bind_zeroblob(statement, index, 0);
          break;
        }
        // A deque never moves existing elements on emplace_back, so buffers bound earlier in the
        // same run keep their addresses.
        std::string& bytes = storage.emplace_back();
        bytes.reserve(value.size());
        for (const auto& element : value) {
          bytes.push_back(static_cast<char>(element.get<unsigned>()));
        }
        code = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), kStatic);
        break;
      }
      // An array that is not a byte array falls through and is bound as JSON text.
      [[fallthrough]];
    default: {
      // Compact output with invalid UTF-8 replaced rather than thrown on; an object such as
      // {"a":1} binds as that text.
      const std::string& text = storage.emplace_back(
          value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      code = sqlite3_bind_text64(statement, index, text.data(), text.size(), kStatic, SQLITE_UTF8);
      break;
    }
  }
  if (code != SQLITE_OK) {
    return fail(sqlite_error(code, sqlite3_errmsg(sqlite3_db_handle(statement))));
  }
  return {};
}

// Values that are not an array (only null passes check_query) count as none. The counts must match
// exactly; sqlite3_bind_parameter_count answers the largest index, so "?1, ?3" needs three values.
Result<> bind_all(sqlite3_stmt* statement, const nlohmann::json& values, BindStorage& storage) {
  const std::size_t given = values.is_array() ? values.size() : 0;
  const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
  if (given != expected) {
    return fail(errors::wrong_value_count(expected, given));
  }
  int index = 1;
  // SQLite parameters are numbered from 1, so index runs one ahead of at.
  for (std::size_t at = 0; at < given; ++at, ++index) {
    if (auto bound = bind_value(statement, index, values[at], storage); !bound) {
      return bound;
    }
  }
  return {};
}

Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count so the count matches the text form, and the copy
      // by size keeps embedded NUL bytes.
      const auto* text = sqlite3_column_text(statement, column);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      return std::string(reinterpret_cast<const char*>(text), size);
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      // A zero-length BLOB can come back as a null pointer; it becomes an empty Blob rather than
      // SQL null.
      return bytes == nullptr ? Blob{} : Blob(bytes, bytes + size);
    }
    default:
      return nullptr;
  }
}

// Null values mean no values. A NUL byte is refused so no text after it is silently ignored by the
// prepare, and a query over INT_MAX bytes cannot be passed as prepare's int length.
Result<> check_query(std::string_view query, const nlohmann::json& values) {
  if (!values.is_null() && !values.is_array()) {
    return fail(std::string(errors::kValuesNotArray));
  }
  if (query.find('\0') != std::string_view::npos) {
    return fail(std::string(errors::kNulInQuery));
  }
  if (query.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(sqlite_error(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  return {};
}

// How many virtual-machine steps run between two looks at the clock.
constexpr int kProgressSteps = 1000;

}  // namespace

// A prepared statement in use: reset and its bindings cleared when the use ends, finalized
// too when it is not kept in the cache.
class Connection::Use {
 public:
  Use(sqlite3_stmt* statement, bool owned) : statement_(statement), owned_(owned) {}
  // The moved-from Use holds null, so only one destructor resets or finalizes the statement.
  Use(Use&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), owned_(other.owned_) {}
  Use& operator=(Use&&) = delete;
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    if (statement_ == nullptr) {
      return;
    }
    if (owned_) {
      sqlite3_finalize(statement_);
    } else {
      // Reset then clear bindings, so the next use of a cached statement starts unbound and no
      // longer points into this run's buffers.
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }

  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
  bool owned_;
};

// For example, code 5 with its message gives "sqlite error 5: database is locked".
std::string sqlite_error(int code, std::string_view message) {
  return "sqlite error " + std::to_string(code) + ": " + std::string(message);
}

Result<std::unique_ptr<Connection>> Connection::open(const ConnectOptions& options) {
  // Extended result codes are asked for here, which is why last_error masks the code to its low
  // byte.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    // create_if_missing matters only for a writable connection.
    flags |= SQLITE_OPEN_READWRITE | (options.create_if_missing ? SQLITE_OPEN_CREATE : 0);
  }
  // sqlite3_open_v2 takes a UTF-8 path, so the path is converted through u8string.
  const auto utf8 = options.file.u8string();
  const std::string path(utf8.begin(), utf8.end());

  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string text =
        sqlite_error(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  // Owned from here on: every later failure returns and the destructor closes the handle.
  std::unique_ptr<Connection> connection(new Connection(db, options));
  if (auto contained = contain(db); !contained) {
    return fail(contained.error());
  }
  // Every 1000 virtual-machine steps on_progress compares the clock with the deadline; a nonzero
  // answer interrupts the statement.
  sqlite3_progress_handler(db, kProgressSteps, &Connection::on_progress, connection.get());
  connection->start_clock();
#ifndef _WIN32
  if (!options.read_only) {
    // The folder is the user's alone; the file is too (its journals take its permissions).
    std::error_code ignored;
    // Replaces the mode with owner read and write only; failures are ignored.
    std::filesystem::permissions(
        options.file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ignored);
  }
#endif

  const auto busy_ms = options.busy_timeout.count();
  // Clamped to int: a timeout above 2147483647 ms becomes INT_MAX.
  sqlite3_busy_timeout(db, busy_ms > INT_MAX ? INT_MAX : static_cast<int>(busy_ms));
  const std::string setup = std::string("PRAGMA foreign_keys = ") +
                            (options.foreign_keys ? "ON" : "OFF") +
                            ";"
                            "PRAGMA synchronous = EXTRA;"
                            // Reads the header and the schema: a file that is not a database,
                            // or whose schema is damaged, fails now rather than later.
                            "SELECT count(*) FROM sqlite_schema;";
  if (const int setup_code = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
      setup_code != SQLITE_OK) {
    // A file that is not a database fails here, and the connection is destroyed on return.
    return fail(connection->last_error(setup_code));
  }
  return connection;
}

Connection::~Connection() {
  // Cached statements are finalized before the handle is closed.
  for (auto& cached : cache_) {
    sqlite3_finalize(cached.statement);
  }
  sqlite3_close_v2(db_);
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

std::string Connection::last_error(int code) const {
  // Only the progress handler interrupts a statement.
  if ((code & 0xFF) == SQLITE_INTERRUPT) {
    return std::string(errors::kStatementTimedOut);
  }
  return sqlite_error(code, sqlite3_errmsg(db_));
}

void Connection::start_clock() {
  // Each call gets the full statement timeout from its own start, not from the connection's
  // opening.
  deadline_ = std::chrono::steady_clock::now() + statement_timeout_;
}

int Connection::on_progress(void* self) {
  return std::chrono::steady_clock::now() >= static_cast<Connection*>(self)->deadline_ ? 1 : 0;
}

// Answers whether a transaction was open; the ROLLBACK result is ignored, the clock restarted so
// the rollback is not interrupted at once, and the owner cleared.
bool Connection::rollback() {
  if (!in_transaction()) {
    return false;
  }
  start_clock();
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  transaction_owner_ = 0;
  return true;
}

void Connection::remember(std::string_view query, sqlite3_stmt* statement) {
  // The back is the least recently used entry; evicting before inserting keeps the size at or
  // under the capacity.
  if (cache_.size() >= cache_capacity_) {
    cache_index_.erase(cache_.back().query);
    sqlite3_finalize(cache_.back().statement);
    cache_.pop_back();
  }
  cache_.push_front({std::string(query), statement});
  cache_index_.emplace(cache_.front().query, cache_.begin());
}

template <class T>
Result<T> Connection::undo_on_failure(bool was_in_transaction, Result<T> outcome) {
  // Rolls back only a transaction this call opened: a failing "BEGIN; INSERT ..." is undone, while
  // a failure inside a transaction begun by an earlier call is left for its owner.
  if (!outcome && !was_in_transaction && in_transaction()) {
    rollback();
  }
  return outcome;
}

// Answers nothing (and no error) when the query holds more than one statement.
Result<std::optional<Connection::Use>> Connection::prepare_single(std::string_view query) {
  if (const auto found = cache_index_.find(query); found != cache_index_.end()) {
    // splice moves the node without invalidating iterators, so the index entry stays valid and the
    // hit becomes most recent.
    cache_.splice(cache_.begin(), cache_, found->second);
    return std::optional<Use>(std::in_place, cache_.front().statement, false);
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // tail is set to just past the first statement, which the next check uses to detect more
  // statements.
  const int code = sqlite3_prepare_v3(db_, query.data(), static_cast<int>(query.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, &tail);
  if (code != SQLITE_OK) {
    return fail(last_error(code));
  }
  // An empty query, or one of only comments, prepares to no statement.
  if (statement == nullptr) {
    return fail(std::string(errors::kNoStatement));
  }
  if (!only_trivia(query.substr(static_cast<std::size_t>(tail - query.data())))) {
    // Several statements are never cached; the caller decides to run them one by one or refuse
    // them.
    sqlite3_finalize(statement);
    return std::optional<Use>();
  }
  if (cache_capacity_ == 0) {
    // With no cache the Use owns the statement and finalizes it when the call ends.
    return std::optional<Use>(std::in_place, statement, true);
  }
  remember(query, statement);
  return std::optional<Use>(std::in_place, statement, false);
}

Result<std::uint64_t> Connection::run_to_end(sqlite3_stmt* statement) {
  const sqlite3_int64 before = sqlite3_total_changes64(db_);
  int code = SQLITE_ROW;
  // Result rows are stepped past and discarded.
  while (code == SQLITE_ROW) {
    code = sqlite3_step(statement);
  }
  if (code != SQLITE_DONE) {
    return fail(last_error(code));
  }
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE; a statement of
  // another kind, or one that changed nothing, leaves the total unchanged.
  return sqlite3_total_changes64(db_) == before
             ? 0
             : static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

Result<ExecuteResult> Connection::execute(std::string_view query, const nlohmann::json& values) {
  if (auto checked = check_query(query, values); !checked) {
    return fail(checked.error());
  }
  start_clock();
  const bool was_in_transaction = in_transaction();
  const bool has_values = values.is_array() && !values.empty();
  // One lambda gathers every failure path so undo_on_failure sees each outcome once.
  auto run = [&]() -> Result<ExecuteResult> {
    BindStorage storage;  // outlives the statement's use below
    auto prepared = prepare_single(query);
    if (!prepared) {
      return fail(prepared.error());
    }
    if (!prepared->has_value()) {
      // Values can only be bound into a single statement.
      if (has_values) {
        return fail(std::string(errors::kValuesNeedOneStatement));
      }
      return execute_several(query);
    }
    const Use& use = **prepared;
    if (auto bound = bind_all(use.get(), values, storage); !bound) {
      return fail(bound.error());
    }
    auto changes = run_to_end(use.get());
    if (!changes) {
      return fail(changes.error());
    }
    return ExecuteResult{*changes, sqlite3_last_insert_rowid(db_)};
  };
  return undo_on_failure(was_in_transaction, run());
}

// Each statement is prepared uncached and run in turn, stopping at the first failure. Changes are
// summed: inserts of 1 and 3 rows give 4; last_insert_id is the connection's after the last
// statement.
Result<ExecuteResult> Connection::execute_several(std::string_view query) {
  ExecuteResult result;
  const char* at = query.data();
  const char* const end = query.data() + query.size();
  while (at < end) {
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &statement, &at);
    if (code != SQLITE_OK) {
      return fail(last_error(code));
    }
    if (statement == nullptr) {
      break;  // only blanks and comments are left
    }
    const Use use(statement, true);
    auto changes = run_to_end(statement);
    if (!changes) {
      return fail(changes.error());
    }
    result.rows_affected += *changes;
  }
  result.last_insert_id = sqlite3_last_insert_rowid(db_);
  return result;
}

// Column names are filled before the first step, then row is called once per result row; a failing
// row ends the loop with its error.
template <class Row>
Result<> Connection::each_row(std::string_view query, const nlohmann::json& values, Row row,
                              std::vector<std::string>* columns) {
  BindStorage storage;  // outlives the statement's use below
  auto prepared = prepare_single(query);
  if (!prepared) {
    return fail(prepared.error());
  }
  if (!prepared->has_value()) {
    return fail(std::string(errors::kSelectNeedsOneStatement));
  }
  sqlite3_stmt* statement = (*prepared)->get();
  if (auto bound = bind_all(statement, values, storage); !bound) {
    return fail(bound.error());
  }
  const int count = sqlite3_column_count(statement);
  columns->reserve(static_cast<std::size_t>(count));
  for (int column = 0; column < count; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    // A null name becomes an empty string.
    columns->emplace_back(name != nullptr ? name : "");
  }
  for (;;) {
    const int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) {
      return {};
    }
    if (code != SQLITE_ROW) {
      return fail(last_error(code));
    }
    if (auto kept = row(statement, count); !kept) {
      return kept;
    }
  }
}

Result<Rows> Connection::select(std::string_view query, const nlohmann::json& values) {
  if (auto checked = check_query(query, values); !checked) {
    return fail(checked.error());
  }
  start_clock();
  const bool was_in_transaction = in_transaction();
  Rows rows;
  auto ran = each_row(
      query, values,
      [&](sqlite3_stmt* statement, int count) -> Result<> {
        for (int column = 0; column < count; ++column) {
          rows.values.push_back(column_value(statement, column));
        }
        return {};
      },
      &rows.columns);
  if (!ran) {
    return undo_on_failure(was_in_transaction, Result<Rows>(fail(ran.error())));
  }
  return rows;
}

// Writes the JSON text directly, for example [{"id":1,"name":"a"}], without building values. An
// empty result gives "[]".
Result<std::string> Connection::select_json(std::string_view query, const nlohmann::json& values) {
  if (auto checked = check_query(query, values); !checked) {
    return fail(checked.error());
  }
  start_clock();
  const bool was_in_transaction = in_transaction();
  JsonText out(answer_limit_);
  std::vector<std::string> columns;
  std::vector<std::string> keys;  // the column names written as JSON strings, with their colon
  out.raw("[");
  bool first = true;
  auto ran = each_row(
      query, values,
      [&](sqlite3_stmt* statement, int count) -> Result<> {
        // Keys are built once, on the first row, since each_row has filled columns by then; each
        // holds the quoted name and its colon.
        if (keys.empty() && count > 0) {
          for (const auto& name : columns) {
            JsonText key;
            key.string(name);
            key.raw(":");
            keys.push_back(std::move(key.text()));
          }
        }
        out.raw(first ? "{" : ",{");
        first = false;
        for (int column = 0; column < count; ++column) {
          const auto at = static_cast<std::size_t>(column);
          if (column > 0) {
            out.raw(",");
          }
          out.raw(keys[at]);
          switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
              out.number(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
              break;
            case SQLITE_FLOAT:
              out.number(sqlite3_column_double(statement, column));
              break;
            case SQLITE_TEXT: {
              const auto* text = sqlite3_column_text(statement, column);
              const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
              out.string(std::string_view(reinterpret_cast<const char*>(text), size));
              break;
            }
            case SQLITE_BLOB: {
              const auto* bytes =
                  static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
              const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
              out.bytes(bytes == nullptr ? std::span<const std::uint8_t>()
                                         : std::span<const std::uint8_t>(bytes, size));
              break;
            }
            default:
              out.raw("null");
          }
        }
        out.raw("}");
        // Checked after every row, so an oversized answer stops the statement early.
        if (out.too_long()) {
          return fail(std::string(errors::kAnswerTooLarge));
        }
        return {};
      },
      &columns);
  if (!ran) {
    return undo_on_failure(was_in_transaction, Result<std::string>(fail(ran.error())));
  }
  out.raw("]");
  // The closing bracket alone can cross the limit.
  if (out.too_long()) {
    return fail(std::string(errors::kAnswerTooLarge));
  }
  return std::move(out.text());
}

}  // namespace qel::runtime::sql
