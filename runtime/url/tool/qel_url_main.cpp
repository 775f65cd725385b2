// qel-url: parses URLs read as JSON lines and prints their components as JSON lines.
//
//   input line:  {"input": "...", "base": "..."}      ("base" optional or null)
//   output line: {"href": ..., "protocol": ..., ..., "origin": ...}  or  {"failure": true}
//
// With --bench N it parses every input N times and prints the nanoseconds per URL.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/url/url.hpp"

namespace {

// One input line: the URL text and, when the line has a non-null "base", the base to resolve it
// against.
struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Reads one JSON line; nullopt (with a message on standard error) when it is not a case.
std::optional<Case> read_case(const std::string& line, std::size_t line_number) {
  try {
    const auto json = nlohmann::json::parse(line);
    Case c;
    // at() throws when "input" is missing and get throws when it is not a string. Both land in the
    // catch below, as a JSON syntax error does.
    c.input = json.at("input").get<std::string>();
    if (const auto base = json.find("base"); base != json.end() && !base->is_null()) {
      c.base = base->get<std::string>();
    }
    return c;
  } catch (const std::exception& e) {
    std::cerr << "qel-url: line " << line_number << ": " << e.what() << '\n';
    return std::nullopt;
  }
}

std::optional<qel::url::Url> parse_case(const Case& c) {
  if (c.base) {
    // Passing the base as a string_view picks the overload that parses the base too, so a bad base
    // gives the same failure output as a bad input.
    return qel::url::parse(c.input, std::string_view(*c.base));
  }
  return qel::url::parse(c.input);
}

std::string describe(const std::optional<qel::url::Url>& url) {
  nlohmann::ordered_json out;
  if (!url) {
    out["failure"] = true;
  } else {
    out["href"] = url->href();
    out["protocol"] = url->protocol();
    out["username"] = url->username();
    out["password"] = url->password();
    out["host"] = url->host();
    out["hostname"] = url->hostname();
    out["port"] = url->port();
    out["pathname"] = url->pathname();
    out["search"] = url->search();
    out["hash"] = url->hash();
    out["origin"] = url->origin();
  }
  // The replace handler writes invalid UTF-8 in a component as U+FFFD instead of letting dump
  // throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int run_bench(const std::vector<Case>& cases, long iterations) {
  if (cases.empty() || iterations <= 0) {
    std::cerr << "qel-url: --bench needs inputs and a positive count\n";
    return 2;
  }
  std::size_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) {
    for (const Case& c : cases) {
      const auto url = parse_case(c);
      // A failure adds 1 so every parse contributes to the sum.
      checksum += url ? url->href().size() : 1;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  // Average over all parses: 1,000,000 ns for 100 cases run 10 times gives 1000.0.
  const double per_url = ns / (static_cast<double>(cases.size()) * static_cast<double>(iterations));
  std::printf("%.1f\n", per_url);
  // Keeps the parses from being optimised away.
  if (checksum == 0) {
    std::fputs("\n", stderr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<long> bench;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bench" && i + 1 < argc) {
      char* end = nullptr;
      bench = std::strtol(argv[++i], &end, 10);
      // A count with trailing text, such as "10x", becomes 0, which run_bench rejects with exit
      // status 2. A "--bench" with no following value falls to the usage message instead.
      if (end == nullptr || *end != '\0') {
        bench = 0;
      }
    } else {
      std::cerr << "usage: qel-url [--bench N] < cases.jsonl\n";
      return 2;
    }
  }

  std::ios::sync_with_stdio(false);
  std::vector<Case> cases;
  std::string line;
  std::size_t line_number = 0;
  bool bad_line = false;
  while (std::getline(std::cin, line)) {
    ++line_number;
    // Lines of only spaces, tabs or CR are skipped with no output and do not count as bad.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    auto c = read_case(line, line_number);
    if (!c) {
      bad_line = true;
      if (!bench) {
        // Each bad line still gets one output line, so outputs stay aligned with the non-blank
        // input lines.
        std::cout << R"({"error":"not a case"})" << '\n';
      }
      continue;
    }
    if (bench) {
      cases.push_back(std::move(*c));
    } else {
      std::cout << describe(parse_case(*c)) << '\n';
    }
  }
  std::cout.flush();
  if (bench) {
    // In bench mode bad lines are dropped silently and the exit status comes from the benchmark
    // alone.
    return run_bench(cases, *bench);
  }
  return bad_line ? 1 : 0;
}
