// The download's file name and the rule that admits a download, as pure tables: each row one
// name or one source, with what Linux and Windows make of it.
#include <gtest/gtest.h>

#include <string>

#include "runtime/downloads/file_name.hpp"
#include "runtime/downloads/rule.hpp"

namespace {

using qel::runtime::downloads::DownloadSource;
using qel::runtime::downloads::NameRules;
using qel::runtime::downloads::numbered_name;
using qel::runtime::downloads::refusal;
using qel::runtime::downloads::safe_file_name;
using qel::runtime::downloads::SourceFacts;

struct NameCase {
  std::string suggested;
  std::string linux_name;
  std::string windows_name;
};

TEST(DownloadName, IsOneSafeFileNameOnEachPlatform) {
  const std::string long_stem(300, 'a');
  const std::string long_utf8 = [] {
    std::string text;
    for (int i = 0; i < 150; ++i) {
      text += "\xC3\xA9";  // é, two bytes
    }
    return text + ".pdf";
  }();
  const NameCase cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      // Path parts, either separator, and climbing out of the folder.
      {"../../.bashrc", "bashrc", "bashrc"},
      {"/etc/passwd", "passwd", "passwd"},
      {"..\\..\\Windows\\win.ini", "win.ini", "win.ini"},
      {"a/b\\c.txt", "c.txt", "c.txt"},
      // Leading dots and spaces: no hidden file; trailing ones: Windows would drop them.
      {".profile", "profile", "profile"},
      {"...", "download", "download"},
      {" . name.txt . ", "name.txt", "name.txt"},
      // Control characters, in ASCII and as C1 and line separators in UTF-8.
      {"a\x01"
       "b\nc\x7f.txt",
       "a_b_c_.txt", "a_b_c_.txt"},
      {"a\xC2\x85"
       "b.txt",
       "a_b.txt", "a_b.txt"},
      {"a\xE2\x80\xA8"
       "b.txt",
       "a_b.txt", "a_b.txt"},
      // Invalid UTF-8 (a lone continuation byte, an overlong slash, a surrogate).
      {"x\x80y.txt", "x_y.txt", "x_y.txt"},
      {"x\xC0\xAFy.txt", "x__y.txt", "x__y.txt"},
      {"x\xED\xA0\x80y", "x___y", "x___y"},
      // What Windows forbids in a name is allowed on Linux.
      {"a<b>c:d\"e|f?g*h.txt", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      // Device names, whatever their case or extension.
      {"CON", "CON", "_CON"},
      {"nul.txt", "nul.txt", "_nul.txt"},
      {"Com1.tar.gz", "Com1.tar.gz", "_Com1.tar.gz"},
      {"lpt9", "lpt9", "_lpt9"},
      {"COM\xC2\xB9.log", "COM\xC2\xB9.log", "_COM\xC2\xB9.log"},
      {"console.txt", "console.txt", "console.txt"},
      {"COM10", "COM10", "COM10"},
      // Nothing left.
      {"", "download", "download"},
      {"/", "download", "download"},
      {"dir/", "download", "download"},
      // Unicode passes as it is.
      {"Résumé – 2026.odt", "Résumé – 2026.odt", "Résumé – 2026.odt"},
      // Too long: cut, keeping the extension, never inside a character.
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_stem, std::string(200, 'a'), std::string(200, 'a')},
      {long_utf8, long_utf8.substr(0, 196) + ".pdf", long_utf8.substr(0, 196) + ".pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.suggested, NameRules::kLinux), c.linux_name) << c.suggested;
    EXPECT_EQ(safe_file_name(c.suggested, NameRules::kWindows), c.windows_name) << c.suggested;
    EXPECT_LE(safe_file_name(c.suggested, NameRules::kLinux).size(),
              qel::runtime::downloads::kMaxNameBytes);
  }
}

TEST(DownloadName, IsNumberedAsBrowsersDo) {
  const struct {
    std::string name;
    unsigned number;
    std::string expected;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},       {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"}, {"notes", 2, "notes (2)"},
      {"data.tar.gz", 1, "data (1).tar.gz"}, {"photo.final.jpeg", 1, "photo.final (1).jpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_name(c.name, c.number), c.expected);
  }
}

TEST(DownloadRule, AdmitsTheHostedTopDocumentAndEmbedsOnlyWithTheUser) {
  const std::string hosted = "https://qel.app";
  const struct {
    const char* what;
    DownloadSource source;
    bool allowed;
  } cases[] = {
      {"hosted top document", {true, hosted, false, false}, true},
      {"hosted top document, clicked", {true, hosted, true, false}, true},
      {"start page's top document", {true, "qel-shell://localhost", false, false}, false},
      {"another site's top document", {true, "https://elsewhere.example", true, false}, false},
      {"third-party embed", {false, "https://ads.example", false, false}, false},
      {"third-party embed, clicked", {false, "https://ads.example", true, false}, true},
      {"hosted embed", {false, hosted, false, false}, false},
      {"sandboxed embed, clicked", {false, "https://ads.example", true, true}, false},
      {"opaque-origin top document", {true, "null", true, false}, false},
      {"opaque-origin embed, clicked", {false, "null", true, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!refusal(c.source, hosted).has_value(), c.allowed) << c.what;
  }
}

TEST(DownloadRule, FactsOfTheEngineNameTheSource) {
  const std::string top = "https://qel.app";
  SourceFacts facts;
  // A main-frame response the top document navigated to: the top document's, whatever the
  // address.
  facts.navigation("https://files.example/a.zip", false);
  facts.response("https://files.example/a.zip", true);
  auto source = facts.take("https://files.example/a.zip", top);
  EXPECT_TRUE(source.top_document);
  EXPECT_EQ(source.origin, top);
  // An embed's response: an embed, clicked or not as its navigation was.
  facts.navigation("https://ads.example/x", false);
  facts.response("https://ads.example/x", false);
  source = facts.take("https://ads.example/x", top);
  EXPECT_FALSE(source.top_document);
  EXPECT_FALSE(source.user_activation);
  facts.navigation("https://ads.example/y", true);
  facts.response("https://ads.example/y", false);
  EXPECT_TRUE(facts.take("https://ads.example/y", top).user_activation);
  // Facts are taken once: a second download of the same address has none.
  source = facts.take("https://ads.example/y", top);
  EXPECT_FALSE(source.user_activation);
  // Without a response: the address's own origin speaks; the top document's blob is its own.
  source = facts.take("blob:https://qel.app/4f1c", top);
  EXPECT_TRUE(source.top_document);
  EXPECT_EQ(source.origin, top);
  source = facts.take("blob:https://ads.example/4f1c", top);
  EXPECT_FALSE(source.top_document);
  EXPECT_EQ(source.origin, "https://ads.example");
  EXPECT_EQ(facts.take("blob:null/4f1c", top).origin, "null");
  EXPECT_EQ(facts.take("data:text/plain,x", top).origin, "null");
  // A new navigation to an address forgets an earlier response to it.
  facts.response("https://qel.app/export", true);
  facts.navigation("https://qel.app/export", true);
  source = facts.take("https://qel.app/export", "qel-shell://localhost");
  EXPECT_FALSE(source.top_document);
  EXPECT_EQ(source.origin, top);
  EXPECT_TRUE(source.user_activation);
}

}  // namespace
