// The interface identifier of each COM interface that this backend asks for or implements.
// The SDK defines the identifiers as IID_<interface> constants; GCC has no __uuidof for its
// interfaces, so each one used is listed here once, and a missing entry fails to compile.
#pragma once

#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// The primary template has no body, so the only definitions callable are the specializations
// written below; an interface left off the list has nothing to call.
template <class Interface>
const IID& iid_of();

// Writes one explicit specialization that answers the SDK's IID_<Interface> constant, its name
// formed by token pasting. It is inline because the header is included by several files, and each
// specialization must be defined the same way in all of them. The macro is undefined after the
// list, so its name does not reach the files that include this header.
#define QEL_WEBVIEW2_IID(Interface)       \
  template <>                             \
  inline const IID& iid_of<Interface>() { \
    return IID_##Interface;               \
  }

// Each numbered name (Environment10, ICoreWebView2_22, Settings3 and the like) is a separate
// interface with its own identifier, so each one the backend uses needs its own entry. Listing an
// interface twice would define the same specialization twice.
QEL_WEBVIEW2_IID(IUnknown)
QEL_WEBVIEW2_IID(IStream)

QEL_WEBVIEW2_IID(ICoreWebView2Environment)
QEL_WEBVIEW2_IID(ICoreWebView2Environment10)
QEL_WEBVIEW2_IID(ICoreWebView2EnvironmentOptions)
QEL_WEBVIEW2_IID(ICoreWebView2EnvironmentOptions6)
QEL_WEBVIEW2_IID(ICoreWebView2ControllerOptions)
QEL_WEBVIEW2_IID(ICoreWebView2Controller)
QEL_WEBVIEW2_IID(ICoreWebView2Controller2)
QEL_WEBVIEW2_IID(ICoreWebView2)
QEL_WEBVIEW2_IID(ICoreWebView2_2)
QEL_WEBVIEW2_IID(ICoreWebView2_4)
QEL_WEBVIEW2_IID(ICoreWebView2_16)
QEL_WEBVIEW2_IID(ICoreWebView2_22)
QEL_WEBVIEW2_IID(ICoreWebView2Settings)
QEL_WEBVIEW2_IID(ICoreWebView2Settings2)
QEL_WEBVIEW2_IID(ICoreWebView2Settings3)
QEL_WEBVIEW2_IID(ICoreWebView2Frame)
QEL_WEBVIEW2_IID(ICoreWebView2Frame2)
QEL_WEBVIEW2_IID(ICoreWebView2FrameInfo)
QEL_WEBVIEW2_IID(ICoreWebView2FrameInfo2)
QEL_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs)
QEL_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs3)
QEL_WEBVIEW2_IID(ICoreWebView2WebResourceResponse)

// Completion and event handlers.
QEL_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
QEL_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
QEL_WEBVIEW2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
QEL_WEBVIEW2_IID(ICoreWebView2ExecuteScriptCompletedHandler)
QEL_WEBVIEW2_IID(ICoreWebView2PrintCompletedHandler)
QEL_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2ContentLoadingEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2SourceChangedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2WebResourceRequestedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2WebResourceResponseReceivedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2DocumentTitleChangedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2ContainsFullScreenElementChangedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2WindowCloseRequestedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2FocusChangedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2FrameCreatedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2FrameDestroyedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2FrameNavigationStartingEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2DownloadStartingEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2BytesReceivedChangedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2StateChangedEventHandler)
QEL_WEBVIEW2_IID(ICoreWebView2ProcessFailedEventHandler)

#undef QEL_WEBVIEW2_IID

}  // namespace qel::runtime::webview2
