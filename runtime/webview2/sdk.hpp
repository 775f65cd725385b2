// The WebView2 SDK's header with the system headers it needs, for every file of this backend.
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on
