// What the shell's web-process extension and the shell say to each other: a page's call goes to
// the view as a user message, and its answer comes back as the message's reply.
#pragma once

#include "runtime/base/page_calls.hpp"

namespace qel::bridge_messages {

// The page-world property through which the extension hands the page interface its native
// function; the interface takes it and removes it before the page's own scripts run.
inline constexpr const char* kEntry = "__qelBridge";

// A call: (operation, arguments as JSON text, the calling document's origin).
inline constexpr const char* kCall = "qel.invoke";
inline constexpr const char* kCallType = "(sss)";

// Its answer: (true, the value as JSON text) or (false, the error's text).
inline constexpr const char* kReply = "qel.reply";
inline constexpr const char* kReplyType = "(bs)";

// The extension's own script world, where it reads the document's origin.
inline constexpr const char* kOriginWorld = "qelorigin";

inline constexpr const char* kDocumentGone = qel::runtime::kDocumentGone;
inline constexpr const char* kNoAnswer = "the call was dropped unanswered";

// The folder beside the shell's program that holds the extension, and nothing else: the
// engine loads every library it finds there.
inline constexpr const char* kExtensionFolder = "qel-desktop-extension";
inline constexpr const char* kExtensionLibrary = "libqel-desktop-bridge.so";

}  // namespace qel::bridge_messages
