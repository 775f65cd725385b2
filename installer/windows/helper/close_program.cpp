/*
 * Finds this user's processes whose executable is a given program and ends them. find_copies walks
 * a Toolhelp process snapshot and opens each candidate with query, wait and terminate rights. It
 * keeps a process only when its image path matches the program without regard to case and its user
 * SID equals the caller's. close_program runs up to three rounds, each posting WM_CLOSE, waiting
 * the grace time, terminating survivors and waiting again, then rescans once more to decide
 * success; program_running only asks whether the scan found anything.
 */
#include "installer/windows/helper/close_program.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "runtime/windows/handle.hpp"
#include "runtime/windows/identity.hpp"
#include "runtime/windows/text.hpp"

namespace qel::setup {
namespace {

using runtime::fail;
using runtime::Result;
using runtime::windows::Handle;

// A matched process. Its handle stays open from the scan through the waits and the termination.
struct Running {
  DWORD id = 0;
  Handle process;
};

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring image_path(HANDLE process) {
  // 32768 wide characters holds the longest extended-length path. size goes in as the buffer's
  // capacity and comes back as the characters written, without the terminator.
  std::wstring path(32768, L'\0');
  auto size = static_cast<DWORD>(path.size());
  if (QueryFullProcessImageNameW(process, 0, path.data(), &size) == 0) {
    // An empty path matches no non-empty program, so find_copies skips a process whose image
    // cannot be read.
    return {};
  }
  path.resize(size);
  return path;
}

// The processes of this user that run `program`, opened so that they can be waited for and
// ended.
Result<std::vector<Running>> find_copies(const std::wstring& program,
                                         const std::wstring& user_sid) {
  const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    return fail(runtime::windows::last_error_text("cannot list the running programs"));
  }
  std::vector<Running> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more != 0;
       more = Process32NextW(snapshot.get(), &entry)) {
    // The helper itself and process id 0 are never candidates.
    if (entry.th32ProcessID == GetCurrentProcessId() || entry.th32ProcessID == 0) {
      continue;
    }
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                               FALSE, entry.th32ProcessID));
    // A process this user cannot open with these rights is skipped rather than failing the whole
    // scan.
    if (!process || !same_path(image_path(process.get()), program)) {
      continue;
    }
    // Another user's copy is not this installation's to end.
    auto identity = runtime::windows::process_identity(entry.th32ProcessID);
    if (!identity || identity->user_sid != user_sid) {
      continue;
    }
    found.push_back({entry.th32ProcessID, std::move(process)});
  }
  return found;
}

// EnumWindows callback; the LPARAM carries the process id. It returns TRUE so that enumeration
// goes on, because one process may own several visible windows. PostMessageW does not wait for the
// window, so a hung window cannot stall the helper.
BOOL CALLBACK ask_to_close(HWND window, LPARAM process_id) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(process_id) && IsWindowVisible(window) != 0) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

bool ended(const Running& copy) {
  return WaitForSingleObject(copy.process.get(), 0) == WAIT_OBJECT_0;
}

// Waits until every copy has ended or the time is up.
void wait_for_end(const std::vector<Running>& copies, std::chrono::milliseconds limit) {
  // One deadline is shared by all copies. With a 5 s limit and a first copy that takes 4 s to end,
  // the second gets only the 1 s left, so the whole wait is bounded by limit, not by limit times
  // the number of copies.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& copy : copies) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed the wait time is clamped to 0, which makes this a mere check.
    WaitForSingleObject(copy.process.get(),
                        static_cast<DWORD>(std::max<long long>(left.count(), 0)));
  }
}

}  // namespace

Result<bool> program_running(const std::wstring& program) {
  auto self = runtime::windows::current_identity();
  if (!self) {
    return fail(self.error());
  }
  auto copies = find_copies(program, self->user_sid);
  if (!copies) {
    return fail(copies.error());
  }
  return !copies->empty();
}

Result<> close_program(const std::wstring& program, std::chrono::milliseconds grace) {
  auto self = runtime::windows::current_identity();
  if (!self) {
    return fail(self.error());
  }
  // A copy started while the others close is found in the next round.
  for (int round = 0; round < 3; ++round) {
    // Each round rescans, so copies that ended in the previous round are no longer listed.
    auto copies = find_copies(program, self->user_sid);
    if (!copies) {
      return fail(copies.error());
    }
    if (copies->empty()) {
      return {};
    }
    for (const auto& copy : *copies) {
      EnumWindows(ask_to_close, static_cast<LPARAM>(copy.id));
    }
    wait_for_end(*copies, grace);
    for (const auto& copy : *copies) {
      if (!ended(copy)) {
        // The result is not checked: the final rescan decides whether the call succeeds.
        TerminateProcess(copy.process.get(), 1);
      }
    }
    // Ending takes a moment; its files stay in use until it has.
    wait_for_end(*copies, std::chrono::seconds(10));
  }
  auto left = find_copies(program, self->user_sid);
  if (!left) {
    return fail(left.error());
  }
  return left->empty() ? Result<>{} : fail("the program is still running");
}

}  // namespace qel::setup
