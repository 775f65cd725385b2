#include "runtime/webview2/popup_menu.hpp"

#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

HMENU build_popup_menu(const MenuModel& model) {
  HMENU menu = CreatePopupMenu();
  for (const auto& entry : model.entries) {
    if (entry.kind == MenuEntry::Kind::kSeparator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // The accelerator's text goes after a tab, where Windows aligns it to the right.
    std::string text = entry.text;
    if (!entry.accelerator.empty()) {
      text += "\t" + entry.accelerator;
    }
    const auto wide = windows::to_wide(text).value_or(std::wstring());
    UINT flags = MF_STRING;
    flags |= entry.enabled ? MF_ENABLED : MF_GRAYED;
    if (entry.kind == MenuEntry::Kind::kCheck && entry.checked) {
      flags |= MF_CHECKED;
    }
    if (entry.kind == MenuEntry::Kind::kSubmenu) {
      AppendMenuW(menu, flags | MF_POPUP,
                  reinterpret_cast<UINT_PTR>(build_popup_menu({entry.children})), wide.c_str());
    } else {
      AppendMenuW(menu, flags, entry.rid, wide.c_str());
    }
  }
  return menu;
}

void track_popup_menu(HWND owner, const MenuModel& model, POINT at, const MenuChosen& chosen) {
  HMENU menu = build_popup_menu(model);
  // The owner must be in front, or the menu does not close when the user clicks elsewhere.
  SetForegroundWindow(owner);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const BOOL command = TrackPopupMenu(menu, flags, at.x, at.y, 0, owner, nullptr);
  PostMessageW(owner, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (command != 0 && chosen) {
    chosen(static_cast<std::uint32_t>(command));
  }
}

}  // namespace qel::runtime::webview2
