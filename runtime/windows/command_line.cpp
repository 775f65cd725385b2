/*
 * Turns UTF-8 arguments into one Windows command-line text and back. quote_argument writes a
 * single argument so that CommandLineToArgvW's rules give it back unchanged, join_arguments
 * converts and quotes each argument in turn, and split_own_command_line splits this process's own
 * line and converts each piece to UTF-8.
 */
#include "runtime/windows/command_line.hpp"

#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "runtime/windows/text.hpp"

namespace qel::runtime::windows {

std::wstring quote_argument(std::wstring_view argument) {
  // An empty argument must be quoted, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Example: a\"b becomes "a\\\"b": the one backslash is doubled and a third escapes the quote.
    if (c == L'"') {
      // Each backslash before a quote is written twice, and the quote itself escaped.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote are written twice, so that it stays a quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

Result<std::wstring> join_arguments(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    auto wide = to_wide(argument);
    if (!wide) {
      return fail("an argument is not valid UTF-8");
    }
    // A command line ends at its first NUL, so such an argument could not arrive whole.
    if (wide->find(L'\0') != std::wstring::npos) {
      return fail("an argument holds a NUL character");
    }
    // Arguments are separated by one space, with none before the first; no arguments give an empty
    // line.
    if (!line.empty()) {
      line.push_back(L' ');
    }
    line += quote_argument(*wide);
  }
  return line;
}

Result<std::vector<std::string>> split_own_command_line() {
  int count = 0;
  // The array from CommandLineToArgvW is released with LocalFree, which the unique_ptr does on
  // every return, including a failed conversion partway.
  struct LocalFreer {
    void operator()(wchar_t** p) const { LocalFree(static_cast<HLOCAL>(p)); }
  };
  const std::unique_ptr<wchar_t*, LocalFreer> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (arguments == nullptr) {
    return fail(last_error_text("cannot split the command line"));
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto utf8 = to_utf8(arguments.get()[i]);
    if (!utf8) {
      return fail("argument " + std::to_string(i) + " is not valid UTF-16");
    }
    out.push_back(std::move(*utf8));
  }
  return out;
}

}  // namespace qel::runtime::windows
