// qel-version-reader FILE: reads a program's resources as Windows sees them and prints them
// as JSON: the version strings and fixed version (GetFileVersionInfoW), the manifest's text,
// the sizes in the icon group, and the subsystem from the PE header.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/windows/text.hpp"

namespace {

using namespace qel::runtime;

// Converts UTF-16 for the JSON output; text that does not convert shows as the placeholder instead
// of failing the whole report.
std::string utf8(std::wstring_view text) {
  return windows::to_utf8(text).value_or("(not UTF-16)");
}

// Reads the version resource through the file's path, not the loaded module; when either call
// fails the result is the error text as a JSON string, so "version" is either an object or a
// string.
nlohmann::json version_info(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    return windows::last_error_text("no version information");
  }
  std::vector<unsigned char> data(size);
  if (GetFileVersionInfoW(file.c_str(), 0, size, data.data()) == 0) {
    return windows::last_error_text("cannot read the version information");
  }
  nlohmann::json out = nlohmann::json::object();
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"ProductName", L"FileVersion",
                              L"ProductVersion", L"OriginalFilename"}) {
    // Each value is looked up under one fixed language and code-page block; a name missing there
    // is left out of the object rather than written empty.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), query.c_str(), &value, &length) != 0 && length > 0) {
      std::wstring_view text(static_cast<const wchar_t*>(value), length);
      // The reported length counts characters including the terminator, so trailing NULs are
      // stripped: "1.0" reported with length 4 becomes "1.0".
      while (!text.empty() && text.back() == L'\0') {
        text.remove_suffix(1);
      }
      out[utf8(name)] = utf8(text);
    }
  }
  void* fixed = nullptr;
  UINT fixed_length = 0;
  // The root query gives the fixed block; the size check makes sure a whole VS_FIXEDFILEINFO is
  // there before it is copied into a local.
  if (VerQueryValueW(data.data(), L"\\", &fixed, &fixed_length) != 0 &&
      fixed_length >= sizeof(VS_FIXEDFILEINFO)) {
    VS_FIXEDFILEINFO info{};
    std::memcpy(&info, fixed, sizeof info);
    const auto quad = [](DWORD high, DWORD low) {
      return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
             std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
    };
    out["fixed_file_version"] = quad(info.dwFileVersionMS, info.dwFileVersionLS);
    out["fixed_product_version"] = quad(info.dwProductVersionMS, info.dwProductVersionLS);
  }
  return out;
}

// The raw bytes of a resource, or nothing.
std::string resource_bytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  // FindResourceW takes the name before the type. Every failing step yields an empty string, so a
  // missing resource and an empty one look the same.
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) {
    return {};
  }
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  return bytes != nullptr
             ? std::string(static_cast<const char*>(bytes), SizeofResource(module, found))
             : std::string();
}

// Stores the first name through the pointer passed in found and returns FALSE, so the enumeration
// stops after one name.
BOOL CALLBACK first_name(HMODULE /*module*/, LPCWSTR /*type*/, LPWSTR name, LONG_PTR found) {
  *reinterpret_cast<LPWSTR*>(found) = name;  // NOLINT(performance-no-int-to-ptr)
  return FALSE;
}

// The sizes in the first icon group (0 in a group entry stands for 256).
nlohmann::json icon_sizes(HMODULE module) {
  LPWSTR name = nullptr;
  // The enumeration's result is ignored; name stays null when the module has no such group, which
  // gives an empty array.
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14), first_name, reinterpret_cast<LONG_PTR>(&name));
  nlohmann::json sizes = nlohmann::json::array();
  if (name == nullptr) {
    return sizes;
  }
  const std::string group = resource_bytes(module, MAKEINTRESOURCEW(14), name);
  // GRPICONDIR: reserved, type, count (3 x 16 bits); then 14-byte entries, width first.
  if (group.size() < 6) {
    return sizes;
  }
  // The count is the little-endian 16-bit field at bytes 4 and 5: bytes 03 00 give 3, with entries
  // starting at offsets 6, 20 and 34.
  const std::size_t count = static_cast<unsigned char>(group[4]) |
                            (static_cast<std::size_t>(static_cast<unsigned char>(group[5])) << 8);
  // Stops at the count or when an entry's width byte would lie past the data, so a truncated group
  // yields fewer sizes.
  for (std::size_t i = 0; i < count && 6 + i * 14 + 1 < group.size(); ++i) {
    const unsigned width = static_cast<unsigned char>(group[6 + i * 14]);
    sizes.push_back(width == 0 ? 256U : width);
  }
  return sizes;
}

std::string subsystem(const std::wstring& file) {
  // Reads the whole file and parses its headers directly: a file too short for the DOS header,
  // without its signature, or too short for the headers at e_lfanew is reported as "unreadable".
  std::ifstream in{std::filesystem::path(file), std::ios::binary};
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  IMAGE_DOS_HEADER dos{};
  if (image.size() < sizeof dos) {
    return "unreadable";
  }
  std::memcpy(&dos, image.data(), sizeof dos);
  const auto offset = static_cast<std::size_t>(dos.e_lfanew);
  IMAGE_NT_HEADERS64 nt{};
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || image.size() < offset + sizeof nt) {
    return "unreadable";
  }
  std::memcpy(&nt, image.data() + offset, sizeof nt);
  switch (nt.OptionalHeader.Subsystem) {
    case IMAGE_SUBSYSTEM_WINDOWS_GUI:
      return "gui";
    case IMAGE_SUBSYSTEM_WINDOWS_CUI:
      return "console";
    default:
      return std::to_string(nt.OptionalHeader.Subsystem);
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // Exactly one argument after the program name is accepted; anything else prints the usage and
  // ends with status 2.
  if (arguments == nullptr || count != 2) {
    std::cerr << "usage: qel-version-reader FILE" << std::endl;
    return 2;
  }
  const std::wstring file = arguments[1];
  LocalFree(arguments);
  // The file is mapped only for reading resources, so its code is not run; a file that cannot be
  // mapped ends with status 1.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::cerr << windows::last_error_text("cannot load the file's resources") << std::endl;
    return 1;
  }
  nlohmann::json out;
  out["version"] = version_info(file);
  out["manifest"] = resource_bytes(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  out["icon_sizes"] = icon_sizes(module);
  out["subsystem"] = subsystem(file);
  FreeLibrary(module);
  std::cout << out.dump() << std::endl;
  return 0;
}
