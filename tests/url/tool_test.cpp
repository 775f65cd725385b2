// qel-url as a process: JSON lines in, JSON lines out.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Result of one run: the exit status, or -1 when the process did not exit normally, and each line
// of standard output without its newline.
struct ToolRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs qel-url with `arguments` and `input` on standard input.
ToolRun run_tool(const std::string& input, const std::string& arguments = "") {
  // The folder is named by the process ID, so test processes that run at the same time use
  // separate files.
  const fs::path dir =
      fs::temp_directory_path() / ("qel-url-test-" + std::to_string(static_cast<long>(::getpid())));
  fs::create_directories(dir);
  const fs::path in = dir / "in.jsonl";
  const fs::path out = dir / "out.jsonl";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool reads the file.
  std::ofstream(in, std::ios::binary) << input;
  // The arguments go in unquoted so the shell splits them, e.g. "--bench 3" becomes two words.
  // Standard error is discarded so that only the answers are read back.
  const std::string command = std::string("'") + QEL_URL_TOOL + "' " + arguments + " < '" +
                              in.string() + "' > '" + out.string() + "' 2>/dev/null";
  ToolRun run;
  const int raw = std::system(command.c_str());
  // WEXITSTATUS only has meaning when WIFEXITED holds, so a run ended by a signal reports -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream result(out);
  for (std::string line; std::getline(result, line);) {
    run.lines.push_back(line);
  }
  fs::remove_all(dir);
  return run;
}

TEST(QelUrlTool, AnswersEachLineInOrder) {
  // Five input lines, one of them blank; the four expected answers show that the blank line gets
  // no answer. A null base counts as no base, and spaces around the comma are accepted.
  const ToolRun run = run_tool(R"({"input": "HTTPS://Qel.APP:443/a?b#c"})"
                               "\n"
                               R"({"input": "../x", "base": "qel-shell://localhost/a/b"})"
                               "\n"
                               R"({"input": "no scheme", "base": null})"
                               "\n\n"
                               R"({"input": "\u00f1.example"  ,  "base": "http://h/"})"
                               "\n");
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 4U);

  const json first = json::parse(run.lines[0]);
  const json expected = {
      {"href", "https://qel.app/a?b#c"},
      {"protocol", "https:"},
      {"username", ""},
      {"password", ""},
      {"host", "qel.app"},
      {"hostname", "qel.app"},
      {"port", ""},
      {"pathname", "/a"},
      {"search", "?b"},
      {"hash", "#c"},
      {"origin", "https://qel.app"},
  };
  // nlohmann's objects compare by their keys and not by the order of those keys, so the order is
  // checked separately below.
  EXPECT_EQ(first, expected);
  // The members come in the documented order.
  EXPECT_EQ(run.lines[0].rfind(R"({"href":)", 0), 0U) << run.lines[0];

  EXPECT_EQ(json::parse(run.lines[1]).at("href"), "qel-shell://localhost/x");
  EXPECT_EQ(json::parse(run.lines[1]).at("origin"), "null");
  EXPECT_EQ(json::parse(run.lines[2]), json({{"failure", true}}));
  EXPECT_EQ(json::parse(run.lines[3]).at("href"), "http://h/%C3%B1.example");
}

TEST(QelUrlTool, ReportsLinesThatAreNotCases) {
  // The third line is valid JSON but has no "input" member.
  const ToolRun run = run_tool("{\"input\": \"https://qel.app/\"}\nnot json\n{\"base\": \"x:\"}\n");
  // The tool still answers every line, and it signals the bad ones through exit status 1.
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 3U);
  EXPECT_EQ(json::parse(run.lines[0]).at("href"), "https://qel.app/");
  EXPECT_TRUE(json::parse(run.lines[1]).contains("error"));
  EXPECT_TRUE(json::parse(run.lines[2]).contains("error"));
}

TEST(QelUrlTool, BenchPrintsNanosecondsPerUrl) {
  // Two URLs go in with the bench option and a count of 3, and the only output is a single number.
  const ToolRun run =
      run_tool("{\"input\": \"https://qel.app/\"}\n{\"input\": \"x\"}\n", "--bench 3");
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1U);
  EXPECT_GT(std::stod(run.lines[0]), 0.0);
}

}  // namespace
