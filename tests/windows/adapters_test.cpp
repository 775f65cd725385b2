// Cases of the Windows adapters' text handling, checked against the system's own parsers
// where it has them. Prints each failed case and "N passed, M failed".
#include <windows.h>

#include <shellapi.h>

#include <iostream>
#include <string>
#include <vector>

#include "runtime/windows/command_line.hpp"
#include "runtime/windows/plain_path.hpp"
#include "runtime/windows/text.hpp"

namespace {

using namespace qel::runtime::windows;

// Counters shared by every check. main prints them and takes its exit status from failures.
int passed = 0;
int failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failures;
    std::cout << "FAILED: " << what << std::endl;
  }
}

// Labels for failure messages. Text that is not valid UTF-16 shows a placeholder instead.
std::string shown(const std::wstring& text) {
  return to_utf8(text).value_or("(not UTF-16)");
}

// Splits "program <line>" with CommandLineToArgvW and answers the arguments after the program.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  // The "program " prefix matters because CommandLineToArgvW reads the first token as the program
  // name, under different quoting rules. Only the tokens after it follow the argument rules under
  // test.
  wchar_t** parts = CommandLineToArgvW((L"program " + line).c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 1; i < count; ++i) {
    out.emplace_back(parts[i]);
  }
  // CommandLineToArgvW returns one allocation, which must be freed with LocalFree.
  LocalFree(parts);
  return out;
}

// Every argument arrives as it was given, alone and together with the others.
void quoted_arguments_arrive_intact() {
  // Quotes, trailing backslashes, backslashes before quotes, whitespace, an empty argument and
  // non-ASCII text: the cases where the quoting rules matter.
  const std::vector<std::string> arguments = {
      "plain",
      "",
      "a b",
      "tab\there",
      "new\nline",
      "say \"hi\"",
      "\"",
      "\\\"",
      "trail\\",
      "trail\\\\",
      "C:\\Program Files\\qel\\",
      "a\\\\b",
      "\\\\x\\y",
      "back\\\\\"q\"",
      "ünï €𝄞",
      "qel://open?q=\"1 2\"&p=a\\",
  };
  for (const auto& argument : arguments) {
    // The system's own parser is the judge: joining and then splitting must give back exactly the
    // one wide argument.
    auto line = join_arguments({argument});
    const auto wide = to_wide(argument);
    check(line && wide && split(*line) == std::vector<std::wstring>{*wide},
          "one argument arrives intact: " + argument);
  }
  auto line = join_arguments(arguments);
  std::vector<std::wstring> wide;
  wide.reserve(arguments.size());
  for (const auto& argument : arguments) {
    wide.push_back(*to_wide(argument));
  }
  check(line && split(*line) == wide, "all arguments together arrive intact");
  // The length is given explicitly so that the NUL stays inside the string.
  check(!join_arguments({std::string("a\0b", 3)}), "an argument with a NUL is refused");
  check(!join_arguments({"\xff"}), "an argument that is not UTF-8 is refused");
}

void plain_paths() {
  // Over 300 characters, beyond the classic 260-character MAX_PATH, so its prefix has to stay.
  const std::wstring long_path = L"C:\\" + std::wstring(300, L'x') + L"\\qel.exe";
  const struct {
    std::wstring in;
    std::wstring out;
  } cases[] = {
      {L"\\\\?\\C:\\Program Files\\qel\\qel.exe", L"C:\\Program Files\\qel\\qel.exe"},
      {L"\\\\?\\UNC\\server\\share\\qel.exe", L"\\\\server\\share\\qel.exe"},
      {L"C:\\Program Files\\qel\\qel.exe", L"C:\\Program Files\\qel\\qel.exe"},
      {L"\\\\server\\share\\qel.exe", L"\\\\server\\share\\qel.exe"},
      // The prefix is needed: without it the parser would strip, resolve or reinterpret.
      {L"\\\\?\\C:\\dir.\\qel.exe", L"\\\\?\\C:\\dir.\\qel.exe"},
      {L"\\\\?\\C:\\dir \\qel.exe", L"\\\\?\\C:\\dir \\qel.exe"},
      {L"\\\\?\\C:\\a\\..\\qel.exe", L"\\\\?\\C:\\a\\..\\qel.exe"},
      {L"\\\\?\\C:\\a/b\\qel.exe", L"\\\\?\\C:\\a/b\\qel.exe"},
      {L"\\\\?\\" + long_path, L"\\\\?\\" + long_path},
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\qel.exe",
       L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\qel.exe"},
      {L"\\\\?\\UNC\\", L"\\\\?\\UNC\\"},
  };
  for (const auto& c : cases) {
    // plain_path drops the "\\?\" prefix only where the path without it means the same thing.
    // "\\?\UNC\server" becomes a "\\server" path.
    check(plain_path(c.in) == c.out, "plain form of " + shown(c.in));
  }
}

void text_conversions() {
  const std::string text = "ünï €𝄞 qel";
  auto wide = to_wide(text);
  // The round trip must give back the original bytes.
  check(wide && to_utf8(*wide) == text, "UTF-8 round trip");
  check(!to_wide("a\xff"), "invalid UTF-8 is refused");
  check(!to_wide("\xed\xa0\x80"), "an encoded surrogate is refused");
  // 0xD800 is a high surrogate with no low surrogate after it.
  check(!to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "a lone surrogate is refused");
}

}  // namespace

int main() {
  quoted_arguments_arrive_intact();
  plain_paths();
  text_conversions();
  std::cout << passed << " passed, " << failures << " failed" << std::endl;
  // The exit status is 0 only when no check failed.
  return failures == 0 ? 0 : 1;
}
