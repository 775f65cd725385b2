/*
 * Checks preferred_languages, which reads locale variables through a lookup function and returns
 * hyphenated language tags. LANGUAGE's colon list comes first, then the first non-empty of LC_ALL,
 * LC_MESSAGES and LANG. Codeset and modifier are stripped, repeats are dropped without regard to
 * case, and C, POSIX, empty and malformed entries are skipped. For example, "sr_RS@latin:sr:SR"
 * with LANG "sr_RS.UTF-8" yields "sr-RS", "sr": the "SR" entry and LANG's tag both repeat earlier
 * entries.
 */
#include "runtime/linux/languages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using qel::runtime::linux_session::preferred_languages;

struct Case {
  std::map<std::string, std::string> environment;
  std::vector<std::string> languages;
};

TEST(PreferredLanguages, FollowTheSessionInGettextOrder) {
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "zh_TW:ja"}, {"LANG", "en_US.UTF-8"}}, {"zh-TW", "ja", "en-US"}},
      {{{"LANGUAGE", "zh_TW:ja"}}, {"zh-TW", "ja"}},
      {{{"LANG", "pt_BR.UTF-8"}}, {"pt-BR"}},
      {{{"LC_ALL", "de_AT.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "it_IT"}}, {"de-AT"}},
      {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "it_IT"}}, {"fr-FR"}},
      {{{"LC_ALL", ""}, {"LANG", "sv_SE.UTF-8"}}, {"sv-SE"}},
      // Codeset and modifier go; repeats and case differences count once.
      {{{"LANGUAGE", "sr_RS@latin:sr:SR"}, {"LANG", "sr_RS.UTF-8"}}, {"sr-RS", "sr"}},
      {{{"LANGUAGE", "es_419:ast"}}, {"es-419", "ast"}},
      // Not languages: C, POSIX, empty entries and anything else.
      {{{"LANGUAGE", "C::POSIX:en_US:x:toolong:de_D"}, {"LANG", "C.UTF-8"}}, {"en-US"}},
      {{{"LANG", "POSIX"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // Answers from the case's map and gives null for names not in it, as getenv does for unset
    // variables.
    const auto lookup = [&](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    // The environment is printed with a failing case so the cases can be told apart.
    std::string described;
    for (const auto& [name, value] : c.environment) {
      described.append(name).append("=").append(value).append(" ");
    }
    EXPECT_EQ(preferred_languages(lookup), c.languages) << described;
  }
}

}  // namespace
