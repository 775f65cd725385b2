// The SQL service against what Windows reads into a file name: device names, alternate data
// streams, trailing dots and blanks, short (8.3) names, drive-relative, UNC and device paths.
// No connection string reaches another file or a device, and no statement does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/sql/connection.hpp"
#include "runtime/sql/errors.hpp"
#include "src/row_cache/row_cache.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;

// The path with every '/' written as '\', as Windows programs write paths.
std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return path;
}

class WindowsFilesTest : public SqlTest {};

TEST_F(WindowsFilesTest, NamesWindowsReadsAsAnotherFileOrADeviceAreRefused) {
  // A database the page owns, so that names that would reach it or its side files are tested.
  ASSERT_TRUE(load("sqlite:rows.db"));
  ASSERT_TRUE(execute("sqlite:rows.db", "CREATE TABLE t(v); INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(close(std::nullopt));
  const auto before = snapshot(data_dir());
  const std::string outside = backslashed(home_.string());
  for (const std::string& name : std::vector<std::string>{
           // Devices, in any case, with any extension, with the dot Windows drops.
           "CON", "con.db", "Aux.sqlite", "nul.", "COM1.db", "lpt9", "PRN.rows.db",
           // Alternate data streams of the page's own file, or of the folder.
           "rows.db:hidden", "rows.db::$DATA", ":stream",
           // The page's own file's side files, in the other letter case Windows ignores.
           "ROWS.DB-WAL", "rows.db-Journal", "Rows.db-shm",
           // Trailing dots and blanks, which Windows drops from a name.
           "rows.db.", "rows.db ", "rows.db. .", "rows.db-wal.",
           // Short names and wildcards.
           "ROWS~1.DB", "rows*.db", "rows?.db",
           // Paths: relative, drive-relative, absolute, UNC, device and long-path forms.
           "..\\rows.db", "a\\rows.db", "a/rows.db", "C:rows.db", "C:\\rows.db", outside + "\\x.db",
           "\\\\localhost\\C$\\rows.db", "\\\\?\\" + outside + "\\x.db",
           "\\\\.\\" + outside + "\\x.db", "\\\\.\\pipe\\rows", "\\\\?\\UNC\\localhost\\C$\\x.db",
           "\\\\.\\NUL", "\\\\.\\PhysicalDrive0"}) {
    const std::string db = "sqlite:" + name;
    const auto loaded = load(db);
    ASSERT_FALSE(loaded) << db;
    EXPECT_EQ(loaded.error(), runtime::sql::errors::invalid_database(db));
    const auto opened = open_row_cache(db);
    ASSERT_FALSE(opened) << db;
    EXPECT_EQ(opened.error(), app::row_cache::kInvalidUrl);
  }
  EXPECT_EQ(snapshot(data_dir()), before) << "no file in the data folder was created or changed";
  EXPECT_EQ(std::filesystem::directory_iterator(home_), std::filesystem::directory_iterator())
      << "nothing was created outside it";
  EXPECT_EQ(select("sqlite:rows.db", "SELECT v FROM t").error(),
            runtime::sql::errors::not_loaded("sqlite:rows.db"));
}

TEST_F(WindowsFilesTest, NoStatementReachesAFileOutsideItsOwnThroughWindowsPaths) {
  const auto outside_folder = home_ / "outside";
  std::filesystem::create_directories(outside_folder);
  {
    auto victim = runtime::sql::Connection::open(
        runtime::sql::default_connect_options(outside_folder / "victim.db"));
    ASSERT_TRUE(victim);
    ASSERT_TRUE(
        (*victim)->execute("CREATE TABLE secret(v); INSERT INTO secret VALUES ('s')", nullptr));
  }
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  const std::string out = backslashed(outside_folder.string());
  const std::string drive = out.substr(0, 2);  // "C:"
  std::string forward = outside_folder.string();
  for (char& c : forward) {
    if (c == '\\') {
      c = '/';
    }
  }
  const std::vector<std::string> targets{
      out + "\\victim.db",
      out + "\\new.db",
      out + "\\victim.db:stream",
      out + "\\VICTIM~1.DB",
      "\\\\?\\" + out + "\\victim.db",
      "\\\\.\\" + out + "\\new.db",
      "\\\\localhost\\" + drive.substr(0, 1) + "$" + out.substr(2) + "\\victim.db",
      "file:///" + forward + "/victim.db",
      "file:" + forward + "/new.db?mode=rwc",
      drive + "new.db",
      "CON",
      "\\\\.\\NUL",
  };
  const auto before = snapshot(outside_folder);
  for (const auto& target : targets) {
    for (const char* query :
         {"ATTACH DATABASE ? AS x", "VACUUM INTO ?", "ATTACH DATABASE ? || '' AS x"}) {
      const auto executed = execute("sqlite:rows.sqlite", query, json::array({target}));
      ASSERT_FALSE(executed) << query << " " << target;
      // SQLite's refusal: at preparation, or met while the statement runs.
      EXPECT_TRUE(executed.error().find("not authorized") != std::string::npos ||
                  executed.error() == "sqlite error 23: authorization denied")
          << query << " " << target << ": " << executed.error();
    }
  }
  EXPECT_EQ(snapshot(outside_folder), before);
  // The connection is still the page's own, and works.
  EXPECT_EQ(select("sqlite:rows.sqlite",
                   "SELECT count(*) AS n FROM pragma_table_list WHERE schema = 'x'"),
            json::parse(R"([{"n":0}])"));
}

}  // namespace
}  // namespace qel::testing
