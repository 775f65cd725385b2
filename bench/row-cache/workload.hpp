// The row-cache benchmarks' shared workload: the table, its statements and the rows they write.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qel::bench {

inline constexpr const char* kCreate =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB)";
inline constexpr const char* kInsert = "INSERT INTO t(id, name, score, data) VALUES (?, ?, ?, ?)";
inline constexpr const char* kSelectAll = "SELECT id, name, score, data FROM t";
inline constexpr const char* kSelectOne = "SELECT id, name, score, data FROM t WHERE id = ?";
inline constexpr int kBatchRows = 100;  // rows per statement of the multi-row insert
inline constexpr int kRuns = 7;         // runs of each workload on each side; the median counts

inline nlohmann::json row_values(std::int64_t id) {
  return nlohmann::json::array({id, "row " + std::to_string(id), static_cast<double>(id) * 0.5,
                                nlohmann::json::array({id % 256, 1, 2, 3, 4, 5, 6, 7})});
}

inline std::string batch_insert_query() {
  std::string query = kInsert;
  for (int row = 1; row < kBatchRows; ++row) {
    query += ", (?, ?, ?, ?)";
  }
  return query;
}

inline nlohmann::json batch_values(std::int64_t first) {
  nlohmann::json values = nlohmann::json::array();
  for (std::int64_t id = first; id < first + kBatchRows; ++id) {
    for (auto& value : row_values(id)) {
      values.push_back(std::move(value));
    }
  }
  return values;
}

}  // namespace qel::bench
