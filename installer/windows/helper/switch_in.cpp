#include "installer/windows/helper/switch_in.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "installer/windows/helper/installed_files.hpp"
#include "runtime/windows/text.hpp"

namespace qel::setup {
namespace {

// `name` inside `folder`.
std::wstring child(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  path += L'\\';
  path += name;
  return path;
}

using runtime::fail;
using runtime::Result;
namespace fs = std::filesystem;

std::string utf8(const std::wstring& text) {
  return runtime::windows::to_utf8(text).value_or("a file");
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The entries an installation owns in its folder: the listed files (the program first), its
// uninstaller and the list itself. Moved in reverse, so that the program moves last: a folder
// with the program in it always has the files it needs beside it.
std::vector<std::wstring> owned_entries(const std::wstring& folder) {
  auto names = listed_names(child(folder, std::wstring(kInstalledFilesList)));
  for (const std::wstring_view extra : {kUninstallerName, kInstalledFilesList}) {
    if (std::find(names.begin(), names.end(), extra) == names.end()) {
      names.emplace_back(extra);
    }
  }
  std::reverse(names.begin(), names.end());
  return names;
}

class Moves {
 public:
  Moves() = default;
  Moves(const Moves&) = delete;
  Moves& operator=(const Moves&) = delete;
  // Undoes every move not kept, last first.
  ~Moves() {
    if (kept_) {
      return;
    }
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      MoveFileExW(it->second.c_str(), it->first.c_str(), MOVEFILE_WRITE_THROUGH);
    }
  }

  Result<> move(const std::wstring& from, const std::wstring& to, const std::wstring& name) {
    std::error_code ignored;
    fs::create_directories(fs::path(to).parent_path(), ignored);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
      return fail(runtime::windows::last_error_text("cannot move " + utf8(name)));
    }
    done_.emplace_back(from, to);
    return {};
  }

  void keep() { kept_ = true; }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> done_;
  bool kept_ = false;
};

// The installed version's entries out into `previous`, the new ones in; on failure every move
// is undone before it returns.
Result<> move_all(const std::wstring& folder, const std::wstring& incoming,
                  const std::wstring& previous, const std::vector<std::wstring>& old_entries,
                  const std::vector<std::wstring>& new_entries) {
  Moves moves;
  for (const auto& name : old_entries) {
    if (auto moved = moves.move(child(folder, name), child(previous, name), name); !moved) {
      return moved;
    }
  }
  for (const auto& name : new_entries) {
    if (auto moved = moves.move(child(incoming, name), child(folder, name), name); !moved) {
      return moved;
    }
  }
  moves.keep();
  return {};
}

}  // namespace

Result<> switch_in(const std::wstring& folder) {
  const std::wstring incoming = child(folder, std::wstring(kIncomingFolder));
  const std::wstring previous = child(folder, std::wstring(kPreviousFolder));
  const auto new_entries = owned_entries(incoming);
  for (const auto& name : new_entries) {
    if (!exists(child(incoming, name))) {
      return fail("the new version is incomplete: " + utf8(name) + " is missing");
    }
  }
  std::vector<std::wstring> old_entries;
  for (auto& name : owned_entries(folder)) {
    if (exists(child(folder, name))) {
      old_entries.push_back(std::move(name));
    }
  }

  // The copy kept from the version before the installed one makes way for the installed one;
  // it is set aside until the switch is done, and comes back when it fails.
  const std::wstring set_aside = previous + L".old";
  std::error_code error;
  fs::remove_all(fs::path(set_aside), error);
  if (exists(previous) && MoveFileExW(previous.c_str(), set_aside.c_str(), 0) == 0) {
    return fail(runtime::windows::last_error_text("cannot set aside the earlier kept copy"));
  }
  if (auto moved = move_all(folder, incoming, previous, old_entries, new_entries); !moved) {
    fs::remove_all(fs::path(previous), error);
    if (exists(set_aside)) {
      MoveFileExW(set_aside.c_str(), previous.c_str(), 0);
    }
    return moved;
  }
  // What is left are the set-aside copy and the folders the moves emptied.
  fs::remove_all(fs::path(set_aside), error);
  fs::remove_all(fs::path(incoming), error);
  for (const auto& name : old_entries) {
    for (auto cut = name.find_last_of(L'\\'); cut != std::wstring::npos && cut != 0;
         cut = name.find_last_of(L'\\', cut - 1)) {
      if (RemoveDirectoryW(child(folder, name.substr(0, cut)).c_str()) == 0) {
        break;
      }
    }
  }
  return {};
}

}  // namespace qel::setup
