// The stand-in engine's in-process control functions (exports.cpp): a test program finds
// them in WebView2Loader.dll with GetProcAddress.
#pragma once

extern "C" {
// Runs a command (control.cpp) on the engine's thread, pumping messages until its reply;
// answers 1 and a reply to free with qel_stand_in_free, or 0.
using QelStandInCommand = int (*)(const char* request, char** reply);
using QelStandInFree = void (*)(char* reply);
int qel_stand_in_command(const char* request, char** reply);
void qel_stand_in_free(char* reply);
}
