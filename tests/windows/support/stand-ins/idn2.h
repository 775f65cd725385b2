// Stand-in for libidn2's header in the Windows test programs: Debian has no build of libidn2
// for the target. Its ToASCII fails every call, so the URL parser accepts ASCII host names
// only (they never reach libidn2).
#pragma once

enum {
  IDN2_OK = 0,
  IDN2_DISALLOWED = -1,
  IDN2_HYPHEN_STARTEND = -2,
  IDN2_2HYPHEN = -3,
  IDN2_INVALID_NONTRANSITIONAL = -4,
  IDN2_TOO_BIG_DOMAIN = -5
};
enum { IDN2_NONTRANSITIONAL = 1, IDN2_TRANSITIONAL = 2, IDN2_NO_ALABEL_ROUNDTRIP = 4 };

extern "C" int idn2_to_ascii_8z(const char* input, char** output, int flags);
extern "C" void idn2_free(void* pointer);
