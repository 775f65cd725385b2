// The registrar's recognition rule, the shell's two listeners on the fake backend, and the
// desktop-entry registration written into temporary XDG folders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "runtime/launch/deep_link.hpp"
#include "runtime/launch/single_instance.hpp"
#include "runtime/linux/desktop_entry.hpp"
#include "runtime/os/process_args.hpp"
#include "src/lib/deep_links.hpp"
#include "tests/support/fake_backend.hpp"

namespace qel {
namespace {

using Args = std::vector<std::string>;
using Events = std::vector<std::pair<std::string, std::string>>;

TEST(DeepLinkRecognition, OnlyOneConfiguredAbsoluteUrlArgument) {
  const std::vector<std::string> schemes{"qel"};
  struct Case {
    Args arguments;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/qel-desktop", "qel://open/world/42"}, "qel://open/world/42"},
      {{"/usr/bin/qel-desktop", "QEL://Open/World/42"}, "qel://Open/World/42"},
      {{"/usr/bin/qel-desktop", "qel:open"}, "qel:open"},
      {{"/usr/bin/qel-desktop", "qel://open/world/42", "--second"}, std::nullopt},
      {{"/usr/bin/qel-desktop", "https://qel.example/open"}, std::nullopt},
      {{"/usr/bin/qel-desktop", "not a url"}, std::nullopt},
      {{"/usr/bin/qel-desktop", "/open/world/42"}, std::nullopt},
      {{"/usr/bin/qel-desktop"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message names the argument after the program so a failing row can be found; the size
    // check keeps the one-element and empty rows from indexing past their end.
    EXPECT_EQ(runtime::recognize_deep_link(c.arguments, schemes), c.link)
        << (c.arguments.size() > 1 ? c.arguments[1] : "(no argument)");
  }
}

// The default configuration yields exactly the scheme "qel". A "schemes" value that is a string
// instead of an array makes configured_schemes give a failed result rather than read it as one
// scheme.
TEST(DeepLinkConfiguration, SchemesComeFromTheDeepLinkSection) {
  EXPECT_EQ(runtime::configured_schemes(config::make()), (Args{"qel"}));
  runtime::Config bad;
  bad.sections.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", "qel"}}}});
  EXPECT_FALSE(runtime::configured_schemes(bad));
}

// Registry that appends each scheme it is asked for to a shared list and fails every call when
// fail is set. Because the list is shared, the test can read it after the registry has passed into
// the app's ownership.
class RecordingRegistry final : public runtime::SchemeRegistry {
 public:
  explicit RecordingRegistry(std::shared_ptr<Args> calls, bool fail)
      : calls_(std::move(calls)), fail_(fail) {}
  runtime::Result<> register_scheme(std::string_view scheme) override {
    // The call is recorded before the failure check, so a failing registration still shows in the
    // list; the registration test relies on this to see where the loop stopped.
    calls_->emplace_back(scheme);
    if (fail_) {
      return runtime::fail("cannot register");
    }
    return {};
  }

 private:
  std::shared_ptr<Args> calls_;
  bool fail_;
};

// The registrar and the shell's part on the fake backend; the setup hook installs them.
struct DeepLinkShell {
  // The fake backend's state is held here as well as in the backend, so the test and the backend
  // work on the same object for the shell's whole life.
  std::shared_ptr<testing::FakeBackend::Shared> backend =
      std::make_shared<testing::FakeBackend::Shared>();
  std::shared_ptr<Args> registrations = std::make_shared<Args>();
  runtime::AppHandle app;
  runtime::DeepLinkRegistrar* registrar = nullptr;

  // Builds an app whose registrar uses the recording registry and reports own_arguments as the
  // process's own arguments, with the deep-link section set to schemes. Setup installs the shell's
  // listeners, and a "deep-link" listener records each event the shell emits. The defaults are the
  // program path alone, the scheme "qel" and a registry that succeeds.
  explicit DeepLinkShell(const Args& own_arguments = {"/usr/bin/qel-desktop"},
                         std::vector<std::string> schemes = {"qel"}, bool registry_fails = false) {
    auto config = config::make();
    config.sections["deep-link"] = nlohmann::json{{"desktop", {{"schemes", schemes}}}};
    runtime::Builder builder;
    builder.component(app::make_deep_link_registrar(
        [this, registry_fails](const runtime::Config&) {
          return std::make_unique<RecordingRegistry>(registrations, registry_fails);
        },
        [own_arguments] { return runtime::Result<Args>(own_arguments); }));
    builder.setup([](runtime::App& a) -> runtime::Result<> {
      app::install_deep_links(a);
      return {};
    });
    // The backend gets the same shared state that the test holds in backend.
    app = builder.build(std::move(config), std::make_unique<testing::FakeBackend>(backend)).value();
    // Borrowed from the app, so it stays valid only as long as app does.
    registrar = app->component<runtime::DeepLinkRegistrar>();
    // What the shell emits for the pages (each listening page gets it; see the page channel's
    // tests for who does).
    app->events().listen("deep-link", [this](const std::string& payload) {
      emitted.emplace_back("deep-link", payload);
    });
  }
  void run() { ASSERT_TRUE(app->run()); }
  const Events& deep_links() const { return emitted; }

  Events emitted;
};

// A cold start recognises the link during build and lowercases its scheme. run alone emits
// nothing. The link goes out only on the first "deep-link-ready", and a second ready adds nothing.
TEST(DeepLinkListeners, ColdStartLinkReachesTheFirstReadyPageOnly) {
  DeepLinkShell shell({"/usr/bin/qel-desktop", "QEL://open/world/42"});
  // Recognised during build, before anyone listens: kept as the current link.
  EXPECT_EQ(*shell.registrar->current(), (Args{"qel://open/world/42"}));
  shell.run();
  EXPECT_TRUE(shell.deep_links().empty());

  shell.app->events().emit("deep-link-ready", "null");
  shell.app->events().emit("deep-link-ready", "null");
  EXPECT_EQ(shell.deep_links(), (Events{{"deep-link", R"("qel://open/world/42")"}}));
}

// Links from later launches are emitted as they arrive, and the last one becomes current. A launch
// without a link adds nothing. A launch with an argument after the link also adds nothing, because
// recognition needs exactly one argument. So only "first" and "second" appear, and a ready replays
// just "second".
TEST(DeepLinkListeners, LiveLinksAreEmittedAndReadyGivesOnlyTheLatest) {
  DeepLinkShell shell;
  shell.run();
  app::on_second_instance(*shell.app, {"/usr/bin/qel-desktop", "qel://first"}, "/home");
  app::on_second_instance(*shell.app, {"/usr/bin/qel-desktop"}, "/home");
  app::on_second_instance(*shell.app, {"/usr/bin/qel-desktop", "qel://second", "x"}, "/home");
  app::on_second_instance(*shell.app, {"/usr/bin/qel-desktop", "qel://second"}, "/home");
  EXPECT_EQ(shell.deep_links(),
            (Events{{"deep-link", R"("qel://first")"}, {"deep-link", R"("qel://second")"}}));
  // Clearing the record separates the live emits from what the ready then delivers.
  shell.emitted.clear();
  shell.app->events().emit("deep-link-ready", "{}");
  EXPECT_EQ(shell.deep_links(), (Events{{"deep-link", R"("qel://second")"}}));
  EXPECT_EQ(*shell.registrar->current(), (Args{"qel://second"}));
}

TEST(DeepLinkListeners, ListenerAEmitsOnePageEventPerUrlInOrderAndIgnoresOtherPayloads) {
  DeepLinkShell shell;
  shell.run();
  const std::string not_arrays[] = {R"("qel://a")", R"(["qel://a", 3])", R"(["qel://a", "nope"])",
                                    "{", "null"};
  for (const auto& payload : not_arrays) {
    shell.app->events().emit("deep-link://new-url", payload);
  }
  EXPECT_TRUE(shell.deep_links().empty());
  shell.app->events().emit("deep-link://new-url", R"(["qel://a", "QEL://B", "https://c/"])");
  EXPECT_EQ(shell.deep_links(), (Events{{"deep-link", R"("qel://a")"},
                                        {"deep-link", R"("qel://B")"},
                                        {"deep-link", R"("https://c/")"}}));
}

TEST(DeepLinkListeners, ReadyWithoutAnyLinkEmitsNothing) {
  DeepLinkShell shell;
  shell.run();
  shell.app->events().emit("deep-link-ready", "null");
  EXPECT_TRUE(shell.deep_links().empty());
  // Listener B is gone: a later link and ready only give the live event.
  app::on_second_instance(*shell.app, {"/usr/bin/qel-desktop", "qel://later"}, "/");
  shell.app->events().emit("deep-link-ready", "null");
  EXPECT_EQ(shell.deep_links(), (Events{{"deep-link", R"("qel://later")"}}));
}

// Registration happens when the app runs, once per configured scheme in configuration order. The
// first failure ends the loop, so the failing registry only sees "qel". run still succeeds, so a
// failed registration does not stop the app.
TEST(DeepLinkRegistration, EverySchemeInOrderStoppingAtTheFirstFailure) {
  DeepLinkShell ok({"/usr/bin/qel-desktop"}, {"qel", "qel-beta"});
  ok.run();
  EXPECT_EQ(*ok.registrations, (Args{"qel", "qel-beta"}));

  DeepLinkShell failing({"/usr/bin/qel-desktop"}, {"qel", "qel-beta"}, true);
  failing.run();
  EXPECT_EQ(*failing.registrations, (Args{"qel"}));
}

// Reads the whole file into a string; a file that cannot be opened reads as empty.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Each test gets a fresh folder from mkdtemp. mkdtemp replaces the X's in pattern itself, so
// pattern afterwards holds the real path.
class DesktopEntryRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel-deep-link-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only the paths are set here; neither the applications folder nor mimeapps.list exists until
    // a test or the registry makes them.
    places_ = {root_ / "data/applications", root_ / "config/mimeapps.list"};
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  runtime::DesktopEntryPlaces places_;
};

// The existing mimeapps.list has other groups and another handler for qel. Registering replaces
// only the qel line, in its place inside [Default Applications], and keeps every other line and
// the order. The desktop file is named after the identifier and holds the quoted executable with
// %u. Registering twice gives the same bytes. A scheme containing ';' is refused.
TEST_F(DesktopEntryRegistration, WritesTheEntryAndTheDefaultKeepingOtherEntries) {
  std::filesystem::create_directories(places_.mimeapps_list.parent_path());
  std::ofstream(places_.mimeapps_list) << "[Added Associations]\n"
                                          "text/plain=editor.desktop;\n"
                                          "\n"
                                          "[Default Applications]\n"
                                          "text/html=browser.desktop;\n"
                                          "x-scheme-handler/qel=old-qel.desktop;\n"
                                          "x-scheme-handler/https=browser.desktop;\n";
  auto registry = runtime::make_desktop_entry_registry("com.qel.test", "qel Desktop", places_);
  ASSERT_TRUE(registry->register_scheme("qel"));
  // Every start rewrites the same records.
  ASSERT_TRUE(registry->register_scheme("qel"));

  // With no executable source given, the registry uses this test binary's own path, so the
  // expected entry is built from the same call.
  const auto executable = runtime::executable_path().value().string();
  EXPECT_EQ(read(places_.applications_dir / "com.qel.test.desktop"),
            "[Desktop Entry]\nType=Application\nName=qel Desktop\nExec=\"" + executable +
                "\" %u\nTryExec=" + executable +
                "\nMimeType=x-scheme-handler/qel;\nNoDisplay=true\nTerminal=false\n");
  EXPECT_EQ(read(places_.mimeapps_list),
            "[Added Associations]\n"
            "text/plain=editor.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "text/html=browser.desktop;\n"
            "x-scheme-handler/qel=com.qel.test.desktop;\n"
            "x-scheme-handler/https=browser.desktop;\n");
  EXPECT_FALSE(registry->register_scheme("bad;scheme"));
}

// Without explicit places, the registry derives them from XDG_DATA_HOME and XDG_CONFIG_HOME. These
// are set to the same folders as places_, so places_ can read the result back. With no
// mimeapps.list yet, the file is created holding only the defaults group and the qel line.
TEST_F(DesktopEntryRegistration, CreatesTheDefaultsGroupAndXdgMimeAnswersWithTheEntry) {
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
  auto registry = runtime::make_desktop_entry_registry("com.qel.test", "qel Desktop");
  ASSERT_TRUE(registry->register_scheme("qel"));
  EXPECT_EQ(read(places_.mimeapps_list),
            "[Default Applications]\nx-scheme-handler/qel=com.qel.test.desktop;\n");

  if (!std::filesystem::exists("/usr/bin/xdg-mime")) {
    GTEST_SKIP() << "xdg-mime is not installed";
  }
  // Emptying XDG_CURRENT_DESKTOP and DE keeps xdg-mime on its generic lookup, which reads the
  // mimeapps.list under the XDG folders set above; the child shell inherits them.
  FILE* pipe = ::popen("XDG_CURRENT_DESKTOP= DE= xdg-mime query default x-scheme-handler/qel", "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  // fgets keeps the newline, hence the expected "\n"; one line is enough, since only the default
  // entry is asked for.
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "com.qel.test.desktop\n");
}

// The record keeps a working folder with a space, an empty argument, and non-ASCII text with a
// newline exactly. Cutting one byte, adding one, or giving nothing must fail to decode.
TEST(HandOverRecord, RoundTripsAndRejectsMalformedRecords) {
  const runtime::HandOver hand_over{"/home/u/dir with space",
                                    {"/usr/bin/qel-desktop", "qel://x", "", "ünï\ncode"}};
  const std::string record = runtime::encode_hand_over(hand_over);
  EXPECT_EQ(runtime::decode_hand_over(record), hand_over);
  EXPECT_FALSE(runtime::decode_hand_over(record.substr(0, record.size() - 1)));
  EXPECT_FALSE(runtime::decode_hand_over(record + "x"));
  EXPECT_FALSE(runtime::decode_hand_over(""));
  const std::string huge_length = std::string("\x01\0\0\0", 4) + std::string("\xff\xff\xff\x7f", 4);
  // These eight bytes hold a length field much larger than the input, and decoding must refuse it
  // instead of reading past the end.
  EXPECT_FALSE(runtime::decode_hand_over(huge_length));
}

}  // namespace
}  // namespace qel
