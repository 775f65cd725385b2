/*
 * Walks a response's headers through the engine's iterator and reports whether any
 * Content-Security-Policy field sandboxes the document. Every failure to get the headers, read a
 * field, advance the iterator or convert a value returns true. The first sandboxing policy stops
 * the walk.
 */
#include "runtime/webview2/response_headers.hpp"

#include <algorithm>
#include <cwctype>
#include <string_view>

#include "runtime/web/csp_sandbox.hpp"
#include "runtime/webview2/co_task_string.hpp"
#include "runtime/webview2/com_ptr.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

bool is_policy_header(std::wstring_view name) {
  constexpr std::wstring_view kName = L"content-security-policy";
  // Lowers only ASCII capitals of the name and compares with the lowercase kName.
  // "Content-Security-Policy" matches, while the Report-Only name differs in length and is
  // rejected at once.
  return name.size() == kName.size() && std::ranges::equal(name, kName, [](wchar_t a, wchar_t b) {
           return (a >= L'A' && a <= L'Z' ? static_cast<wchar_t>(a - L'A' + L'a') : a) == b;
         });
}

}  // namespace

bool response_sandboxes_origin(ICoreWebView2WebResourceResponseView& response) {
  ComPtr<ICoreWebView2HttpResponseHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (FAILED(response.get_Headers(headers.put())) || !headers ||
      FAILED(headers->GetIterator(iterator.put())) || !iterator) {
    return true;
  }
  BOOL has = FALSE;
  if (FAILED(iterator->get_HasCurrentHeader(&has))) {
    return true;
  }
  while (has != FALSE) {
    CoTaskString name;
    CoTaskString value;
    if (FAILED(iterator->GetCurrentHeader(name.put(), value.put()))) {
      return true;
    }
    if (is_policy_header(name.view())) {
      const auto text = windows::to_utf8(value.view());
      // A value that cannot be turned into UTF-8 counts as sandboxing.
      if (!text || sandboxes_origin(*text)) {
        return true;
      }
    }
    if (FAILED(iterator->MoveNext(&has))) {
      return true;
    }
  }
  // Reached only after every field was read, with no policy field that sandboxes.
  return false;
}

}  // namespace qel::runtime::webview2
