// The user's preferred languages, as the desktop session states them, for the web engine.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel::runtime::linux_session {

// Reads an environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The user's languages as BCP 47 tags, most preferred first and without repeats: the entries of
// LANGUAGE (a colon-separated list, "zh_TW:ja"), then the language of the message locale, the
// first set of LC_ALL, LC_MESSAGES and LANG, in the order gettext consults them. Locale names
// lose their codeset and modifier ("pt_BR.UTF-8" gives "pt-BR"); "C", "POSIX" and names that
// are not locale names are left out. Empty when the session names no language.
std::vector<std::string> preferred_languages(const EnvironmentLookup& environment);

// The same, from this process's environment.
std::vector<std::string> preferred_languages();

}  // namespace qel::runtime::linux_session
