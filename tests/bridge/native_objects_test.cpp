// Images, menus, tray icons and the resources they are, against the fake backend: argument
// errors, who may use what, and the release of a document's objects when it goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bridge/native_ops.hpp"
#include "tests/support/test_shell.hpp"

namespace {

using nlohmann::json;
using qel::runtime::PageLoadEvent;
using qel::runtime::Result;
using qel::testing::FakeWindow;
using qel::testing::TestShell;

class NativeObjects : public ::testing::Test {
 protected:
  // Every call in these tests carries the hosted origin as its document's origin; main is the
  // shell's own window, and print is a separate window labelled "print-1" whose page owns its
  // resources apart from main's.
  void SetUp() override {
    ASSERT_TRUE(shell.start());
    origin = shell.app->config().origins.hosted_origin();
    main = shell.window("main");
    qel::runtime::WindowSpec spec;
    spec.config.label = "print-1";
    print = std::make_shared<FakeWindow>(spec, shell.backend->screen, shell.backend->journal);
    // The main page subscribes to both event channels before each test so that menu choices and
    // tray clicks have a listener to reach.
    listen();
  }
  // The main window's page listens for what its menus and tray icons report.
  void listen() {
    for (const char* event : {"qel://menu-item", "qel://tray"}) {
      ASSERT_TRUE(call("event:listen", {{"event", event}}));
    }
  }

  Result<json> call(const std::shared_ptr<FakeWindow>& window, const std::string& operation,
                    json args = json::object()) {
    // As in the bridge tests, the answer is read once invoke returns; a callback that has not run
    // by then leaves the preset "no answer" failure.
    Result<json> answer = qel::runtime::fail("no answer");
    shell.backend->host->invoke({operation, std::move(args), window, origin},
                                [&](Result<json> r) { answer = std::move(r); });
    return answer;
  }
  Result<json> call(const std::string& operation, json args = json::object()) {
    // Without a window argument the call comes from the main window's page.
    return call(main, operation, std::move(args));
  }
  // A call that must succeed.
  json ok(const std::string& operation, json args = json::object()) {
    auto answer = call(operation, std::move(args));
    EXPECT_TRUE(answer) << operation << ": " << answer.error();
    // On failure the expectation is recorded and a null json comes back, so the steps that follow
    // go on with a null rid instead of stopping.
    return answer ? *answer : json();
  }
  json item(const std::string& kind, json options) {
    // The whole answer comes back (rid, id, kind), not just the rid; callers pick ["rid"] where
    // they need it.
    return ok("menu:new", {{"kind", kind}, {"options", std::move(options)}});
  }
  json fake_png(int width, int height, int value) {
    // A marker followed by width, height and one value; as the image tests show, the fake decoder
    // turns it into a width × height picture with every byte set to value: (1, 1, 7) gives [7, 7,
    // 7, 7], and (3, 2, 9) gives 3 × 2 × 4 = 24 bytes.
    std::vector<int> bytes{'F', 'A', 'K', 'E', 'I', 'M', 'G', width, height, value};
    return json(bytes);
  }
  std::vector<std::pair<std::string, std::string>> page_events() {
    // Posted work runs first, so reports queued by menu and tray callbacks are in the list; the
    // copy is taken under the backend's mutex, and each entry pairs a "<label>:<event>" target
    // with its JSON payload.
    shell.backend->run_posted();
    const std::scoped_lock lock(shell.backend->mutex);
    return shell.backend->page_events;
  }
  void commit_new_document(const std::shared_ptr<FakeWindow>& window) {
    // A committed main-frame load at another address stands for a new document in the window; the
    // tests below expect the old document's resources to be released on it.
    shell.backend->host->page_load(*window, "https://example.test/next", PageLoadEvent::kCommitted);
  }

  TestShell shell;
  std::string origin;
  std::shared_ptr<FakeWindow> main;
  std::shared_ptr<FakeWindow> print;
};

TEST_F(NativeObjects, EveryOperationChecksItsArguments) {
  // The first resource made in this test, so its rid is 1: that is why handing it over as a tray's
  // menu fails with "the resource 1 is not a menu".
  const json image =
      ok("image:new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  const auto menu = item("Menu", json::object())["rid"];
  struct Case {
    std::string operation;
    json args;
    std::string error;
  };
  // For a 1 × 1 image rgba must hold 1 × 1 × 4 = 4 bytes, hence "more than 4" for five and "got 2"
  // for two; a value's type is checked before its range; nested keys are named by their path, as
  // in "options.text"; and inserting into an empty menu allows only position 0.
  const std::vector<Case> cases{
      {"image:new",
       {{"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `image:new`: command image:new missing required key rgba"},
      {"image:new",
       {{"rgba", json::array({1, 2, 3, 4, 5})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `image:new`: more than 4 bytes"},
      {"image:new",
       {{"rgba", json::array({1, 2})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `image:new`: expected 4 bytes (width x height x 4), got "
       "2"},
      {"image:new",
       {{"rgba", json::array({1, 2, 3, 256})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `image:new`: expected an array of numbers from 0 to 255"},
      {"image:new",
       {{"rgba", json::array()}, {"width", "1"}, {"height", 1}},
       "invalid args `width` for command `image:new`: invalid type: string, expected a number"},
      {"image:new",
       {{"rgba", json::array()}, {"width", -1}, {"height", 1}},
       "invalid args `width` for command `image:new`: expected a whole number from 0 to 8192"},
      {"image:from-bytes",
       {{"bytes", "PNG"}},
       "invalid args `bytes` for command `image:from-bytes`: expected an array of numbers from 0 "
       "to 255"},
      {"image:from-path", json::object(),
       "invalid args `path` for command `image:from-path`: command image:from-path missing "
       "required key path"},
      {"image:size",
       {{"rid", 1.5}},
       "invalid args `rid` for command `image:size`: expected a whole number from 0 to "
       "4294967295"},
      {"resources:close",
       {{"rid", true}},
       "invalid args `rid` for command `resources:close`: invalid type: boolean, expected a "
       "number"},
      {"menu:new",
       {{"kind", "Toolbar"}},
       "invalid args `kind` for command `menu:new`: expected Menu, Submenu, MenuItem, Check, Icon "
       "or Predefined"},
      {"menu:new",
       {{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
       "invalid args `options.text` for command `menu:new`: invalid type: number, expected a "
       "string"},
      {"menu:new",
       {{"kind", "Predefined"}, {"options", {{"item", "Copy"}}}},
       "invalid args `options.item` for command `menu:new`: the one predefined item is "
       "\"Separator\""},
      {"menu:append",
       {{"rid", menu}},
       "invalid args `items` for command `menu:append`: command menu:append missing required key "
       "items"},
      {"menu:insert",
       {{"rid", menu}, {"items", json::array()}, {"position", 3}},
       "invalid args `position` for command `menu:insert`: expected a whole number from 0 to 0"},
      {"menu:set-enabled",
       {{"rid", menu}, {"enabled", "yes"}},
       "invalid args `enabled` for command `menu:set-enabled`: invalid type: string, expected a "
       "boolean"},
      {"menu:popup",
       {{"rid", menu}, {"at", {{"x", 1}}}},
       "invalid args `at` for command `menu:popup`: expected an object {x, y} of numbers"},
      {"menu:popup",
       {{"rid", menu}, {"window", "print-1"}},
       "invalid args `window` for command `menu:popup`: a page shows menus over its own window "
       "only"},
      {"menu:set-icon", {{"rid", menu}, {"icon", image}}, "only an icon item shows an icon"},
      {"tray:new",
       {{"options", {{"tooltip", json::array()}}}},
       "invalid args `options.tooltip` for command `tray:new`: invalid type: array, expected a "
       "string"},
      {"tray:new", {{"options", {{"menu", image}}}}, "the resource 1 is not a menu"},
      {"tray:set-visible", {{"rid", 999}, {"visible", true}}, "the resource 999 does not exist"},
      {"tray:get-by-id", json::object(),
       "invalid args `id` for command `tray:get-by-id`: command tray:get-by-id missing required "
       "key id"},
      {"window:start-resize-dragging",
       {{"value", "Up"}},
       "invalid args `value` for command `window:start-resize-dragging`: expected one of North, "
       "South, East, West, NorthEast, NorthWest, SouthEast, SouthWest"},
  };
  // Each case must fail, and with exactly the text given, not just any error.
  for (const auto& c : cases) {
    const auto answer = call(c.operation, c.args);
    ASSERT_FALSE(answer) << c.operation << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.operation << " " << c.args.dump();
  }
}

TEST_F(NativeObjects, ImagesAreMadeDecodedAndReadBackWithinTheirLimits) {
  const auto made = ok(
      "image:new", {{"rgba", json::array({1, 2, 3, 4, 5, 6, 7, 8})}, {"width", 2}, {"height", 1}});
  // The pixels come back exactly as given, and the size as width 2, height 1.
  EXPECT_EQ(ok("image:rgba", {{"rid", made}}), json::array({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ok("image:size", {{"rid", made}}), (json{{"width", 2}, {"height", 1}}));

  const auto decoded = ok("image:from-bytes", {{"bytes", fake_png(3, 2, 9)}});
  EXPECT_EQ(ok("image:size", {{"rid", decoded}}), (json{{"width", 3}, {"height", 2}}));
  EXPECT_EQ(ok("image:rgba", {{"rid", decoded}}).size(), 24U);

  const auto file = std::filesystem::temp_directory_path() / "qel-native-objects-image";
  {
    std::ofstream out(file, std::ios::binary);
    // Each JSON number of the fake picture is written as one byte, giving a file the fake decoder
    // reads like the bytes above.
    for (const auto& b : fake_png(1, 1, 7)) {
      out.put(static_cast<char>(b.get<int>()));
    }
  }
  const auto read = ok("image:from-path", {{"path", file.string()}});
  EXPECT_EQ(ok("image:rgba", {{"rid", read}}), json::array({7, 7, 7, 7}));
  std::filesystem::remove(file);

  // The size is refused before any pixel is looked at, the bytes' count before they are read.
  const auto huge = call("image:new", {{"rgba", json::array()}, {"width", 8192}, {"height", 8192}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(),
            "the image is 8192x8192 pixels; images may be at most 8192 pixels a side and 16777216 "
            "pixels in all");
  // Three bytes with no marker are no picture.
  EXPECT_FALSE(call("image:from-bytes", {{"bytes", json::array({1, 2, 3})}}));
  EXPECT_FALSE(call("image:from-path", {{"path", "/dev/zero"}}));
  // The file was removed just above, so this read fails; the directory below cannot be read as a
  // picture either.
  EXPECT_FALSE(call("image:from-path", {{"path", file.string()}}));
  EXPECT_FALSE(
      call("image:from-path", {{"path", std::filesystem::temp_directory_path().string()}}));
}

TEST(Resources, AWindowsDocumentHoldsNoMoreThanItsLimitsAllow) {
  using qel::runtime::Image;
  using qel::runtime::bridge::Resources;
  // At most three resources per window and 8 bytes of images; each pixel below takes 4 bytes, so
  // two images use up the whole image allowance.
  Resources resources({.max_resources = 3, .max_image_bytes = 8});
  const auto pixel = [] { return std::make_shared<const Image>(Image{1, 1, {1, 2, 3, 4}}); };
  ASSERT_TRUE(resources.add("main", pixel()));
  const auto second = resources.add("main", pixel());
  ASSERT_TRUE(second);
  const auto third = resources.add("main", pixel());
  ASSERT_FALSE(third);
  // A third image would bring the total to 12 bytes; the limit is shown in whole MiB, and 8 bytes
  // rounds down to 0.
  EXPECT_EQ(third.error(), "a page's images may take at most 0 MiB; close some first");
  // A menu costs no image bytes but takes a slot: with the refused image not counted, this is
  // main's third resource, and the next one is refused on the count alone.
  ASSERT_TRUE(resources.add("main", qel::runtime::bridge::MenuNode{}));
  EXPECT_EQ(resources.add("main", qel::runtime::bridge::MenuNode{}).error(),
            "a page may hold at most 3 resources; close some first");
  // Each window counts for itself, and what is closed no longer counts.
  EXPECT_TRUE(resources.add("print-1", pixel()));
  ASSERT_TRUE(resources.close("main", *second));
  // Closing the second image frees both its 4 bytes and its slot, so a new pixel fits again.
  EXPECT_TRUE(resources.add("main", pixel()));
}

TEST_F(NativeObjects, ADocumentUsesAndClosesOnlyItsOwnObjects) {
  const auto image =
      ok("image:new", {{"rgba", json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}});
  const auto menu = item("Menu", json::object())["rid"];
  const auto entry = item("MenuItem", {{"text", "Open"}})["rid"];
  const std::string gone = "the resource " + std::to_string(image.get<int>()) + " does not exist";
  struct Case {
    std::string operation;
    json args;
  };
  // Each of main's rids used from the print window's page is answered as a resource that does not
  // exist, the same answer as for a rid never made.
  for (const auto& c : std::vector<Case>{
           {"image:size", {{"rid", image}}},
           {"image:rgba", {{"rid", image}}},
           {"resources:close", {{"rid", image}}},
           {"menu:append", {{"rid", menu}, {"items", entry}}},
           {"menu:set-text", {{"rid", entry}, {"text", "mine"}}},
           {"menu:popup", {{"rid", menu}}},
           {"tray:new", {{"options", {{"icon", image}}}}},
       }) {
    const auto answer = call(print, c.operation, c.args);
    ASSERT_FALSE(answer) << c.operation;
    EXPECT_NE(answer.error().find("does not exist"), std::string::npos) << answer.error();
  }
  // The print window's page can put the main page's item into a menu of its own neither.
  const auto theirs =
      call(print, "menu:new", {{"kind", "Menu"}, {"options", {{"items", {entry}}}}});
  // Putting main's item into a menu the print page creates is refused in the same way.
  ASSERT_FALSE(theirs);
  // The owner still has all of them, untouched.
  EXPECT_TRUE(call("image:size", {{"rid", image}}));
  EXPECT_EQ(ok("menu:text", {{"rid", entry}}), "Open");
  ok("resources:close", {{"rid", image}});
  const auto again = call("resources:close", {{"rid", image}});
  ASSERT_FALSE(again);
  // Once the owner has closed it, a second close gets exactly the not-found text built above.
  EXPECT_EQ(again.error(), gone);
}

TEST_F(NativeObjects, ADocumentsObjectsGoWithItsNavigationAndItsWindow) {
  const auto image =
      ok("image:new", {{"rgba", json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}});
  // The tray takes main's image as its icon and the id "main-tray", both tied to main's current
  // document.
  ok("tray:new", {{"options", {{"id", "main-tray"}, {"icon", image}}}});
  const auto printed = call(print, "menu:new", {{"kind", "Menu"}});
  ASSERT_TRUE(printed);
  ASSERT_EQ(shell.backend->native_ui.trays.size(), 1U);
  EXPECT_FALSE(shell.backend->native_ui.trays[0]->removed);

  commit_new_document(main);
  EXPECT_FALSE(call("image:size", {{"rid", image}}));
  // The commit both released the image and removed the tray icon from the backend, and its id is
  // no longer found.
  EXPECT_TRUE(shell.backend->native_ui.trays[0]->removed);
  EXPECT_EQ(ok("tray:get-by-id", {{"id", "main-tray"}}), nullptr);
  // Another window's document keeps its own.
  EXPECT_TRUE(call(print, "menu:items", {{"rid", (*printed)["rid"]}}));

  // Destroying the print window releases its document's resources the way a new document does for
  // main.
  shell.backend->host->window_destroyed(*print);
  EXPECT_FALSE(call(print, "menu:items", {{"rid", (*printed)["rid"]}}));
}

TEST_F(NativeObjects, AChosenItemIsReportedToThePageThatMadeIt) {
  const auto open = item("MenuItem", {{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}});
  const auto wrap = item("Check", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}});
  const auto line = item("Predefined", {{"item", "Separator"}});
  const auto more = item("Submenu", {{"text", "More"}, {"items", {wrap["rid"]}}});
  // The top-level menu gets Open and a separator; the submenu holding the check item is appended
  // next, giving three entries.
  const auto menu = item("Menu", {{"items", {open["rid"], line["rid"]}}});
  EXPECT_EQ(open["id"], "open");
  EXPECT_EQ(menu["kind"], "Menu");
  ok("menu:append", {{"rid", menu["rid"]}, {"items", more["rid"]}});

  // Loops and menus inside menus are refused.
  EXPECT_EQ(call("menu:append", {{"rid", more["rid"]}, {"items", more["rid"]}}).error(),
            "a submenu cannot be put inside itself");
  // A Menu cannot be nested at all, itself or another one; only a Submenu can go inside a menu.
  EXPECT_EQ(call("menu:append", {{"rid", menu["rid"]}, {"items", menu["rid"]}}).error(),
            "a menu cannot be put into another menu: make it a submenu");

  EXPECT_EQ(ok("menu:items", {{"rid", menu["rid"]}}).size(), 3U);
  EXPECT_EQ(ok("menu:get", {{"rid", menu["rid"]}, {"id", "open"}})["rid"], open["rid"]);
  // An id that names no item is answered with null, not an error.
  EXPECT_EQ(ok("menu:get", {{"rid", menu["rid"]}, {"id", "none"}}), nullptr);

  ok("menu:popup", {{"rid", menu["rid"]}, {"at", {{"x", 10}, {"y", 20}}}});
  // The fake window keeps the menu last popped up, with the model it was shown with, the position
  // and the callback for choosing an entry by rid.
  const auto& shown = main->shown_menu();
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->model.entries.size(), 3U);
  EXPECT_EQ(shown->model.entries[0].text, "Open");
  EXPECT_EQ(shown->model.entries[0].accelerator, "Ctrl+O");
  EXPECT_EQ(shown->model.entries[1].kind, qel::runtime::MenuEntry::Kind::kSeparator);
  // The third entry is the submenu, and its single child is the check item.
  ASSERT_EQ(shown->model.entries[2].children.size(), 1U);
  EXPECT_EQ(shown->at->x, 10);

  shown->choose(wrap["rid"].get<std::uint32_t>());
  // Choosing the check item, which was made unchecked, flips it to checked before the choice is
  // reported.
  EXPECT_EQ(ok("menu:is-checked", {{"rid", wrap["rid"]}}), true);
  const auto events = page_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "main:qel://menu-item");
  // The report goes to the main page on the menu-item channel and carries the item's rid and its
  // id.
  EXPECT_EQ(json::parse(events.back().second), (json{{"rid", wrap["rid"]}, {"id", "wrap"}}));

  // A choice that arrives after the document has gone reports nothing, not even to the next
  // document that listens for menu choices; nor does one made just before the document went.
  const auto choose = shown->choose;
  const auto before = page_events().size();
  // The choice comes before the commit, but no posted work runs until page_events at the end, so
  // it too must come to nothing.
  choose(open["rid"].get<std::uint32_t>());
  commit_new_document(main);
  // A listener of the new document is in place, and the stale choice must still not reach it.
  listen();
  choose(open["rid"].get<std::uint32_t>());
  EXPECT_EQ(page_events().size(), before);
}

TEST_F(NativeObjects, MenuItemsAreReadChangedAndRemoved) {
  const auto a = item("MenuItem", {{"text", "A"}});
  const auto b = item("MenuItem", {{"text", "B"}, {"enabled", false}});
  const auto menu = item("Menu", {{"items", {a["rid"]}}});
  // With no id given, an item's id is its rid written as decimal text.
  EXPECT_EQ(a["id"], std::to_string(a["rid"].get<int>()));  // no id given: the rid's text
  ok("menu:prepend", {{"rid", menu["rid"]}, {"items", b["rid"]}});
  ok("menu:set-text", {{"rid", a["rid"]}, {"text", "Again"}});
  ok("menu:set-enabled", {{"rid", b["rid"]}, {"enabled", true}});
  EXPECT_EQ(ok("menu:text", {{"rid", a["rid"]}}), "Again");
  EXPECT_EQ(ok("menu:is-enabled", {{"rid", b["rid"]}}), true);
  EXPECT_EQ(call("menu:is-checked", {{"rid", a["rid"]}}).error(), "the item has no check mark");
  const auto items = ok("menu:items", {{"rid", menu["rid"]}});
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0]["rid"], b["rid"]);
  EXPECT_EQ(ok("menu:remove-at", {{"rid", menu["rid"]}, {"position", 0}})["rid"], b["rid"]);
  // A position past the end removes nothing and answers null, unlike menu:insert, which rejects an
  // out-of-range position.
  EXPECT_EQ(ok("menu:remove-at", {{"rid", menu["rid"]}, {"position", 5}}), nullptr);
  ok("menu:remove", {{"rid", menu["rid"]}, {"item", a["rid"]}});
  // The item is no longer in the menu, so a second removal fails.
  EXPECT_FALSE(call("menu:remove", {{"rid", menu["rid"]}, {"item", a["rid"]}}));
  EXPECT_EQ(call("menu:popup", {{"rid", menu["rid"]}}).error(), "the menu has no items to show");
  // A closed item drops out of the menus that held it.
  ok("menu:append", {{"rid", menu["rid"]}, {"items", {a["rid"], b["rid"]}}});
  ok("resources:close", {{"rid", a["rid"]}});
  EXPECT_EQ(ok("menu:items", {{"rid", menu["rid"]}}).size(), 1U);

  for (const char* bar :
       {"menu:set-as-app-menu", "menu:set-as-window-menu", "menu:set-as-help-menu-for-nsapp",
        "menu:set-as-windows-menu-for-nsapp", "menu:create-default"}) {
    // Each menu-bar operation gets the same refusal, since the window shows no frame and so no
    // menu bar.
    EXPECT_EQ(call(bar, {{"rid", menu["rid"]}}).error(),
              "the window has no menu bar (its frame is off): show the menu with menu:popup "
              "instead");
  }
}

TEST_F(NativeObjects, ATrayIconShowsItsSettingsAndReportsClicksAndChoices) {
  const auto icon =
      ok("image:new", {{"rgba", json::array({9, 9, 9, 9})}, {"width", 1}, {"height", 1}});
  const auto quit = item("MenuItem", {{"id", "quit"}, {"text", "Quit"}});
  const auto menu = item("Menu", {{"items", {quit["rid"]}}});
  const auto made = ok("tray:new", {{"options",
                                     {{"id", "qel"},
                                      {"icon", icon},
                                      {"tooltip", "qel"},
                                      {"menu", menu["rid"]},
                                      {"showMenuOnLeftClick", false}}}});
  EXPECT_EQ(made["id"], "qel");
  // Tray ids are unique: a second tray with the id "qel" is refused.
  EXPECT_EQ(call("tray:new", {{"options", {{"id", "qel"}}}}).error(),
            "a tray icon with the id `qel` already exists");
  // The fake backend records each tray's settings, so the options can be checked as the platform
  // side received them.
  auto& tray = *shell.backend->native_ui.trays.at(0);
  EXPECT_EQ(tray.settings.tooltip, "qel");
  EXPECT_FALSE(tray.settings.show_menu_on_left_click);
  ASSERT_TRUE(tray.settings.menu.has_value());
  EXPECT_EQ(tray.settings.menu->entries.at(0).text, "Quit");
  ASSERT_NE(tray.settings.icon, nullptr);

  const auto& rid = made["rid"];
  ok("tray:set-tooltip", {{"rid", rid}, {"tooltip", "qel 2"}});
  ok("tray:set-title", {{"rid", rid}, {"title", "T"}});
  ok("tray:set-visible", {{"rid", rid}, {"visible", false}});
  // The icon is cleared here and set again two calls later, which is why it is non-null at the
  // end.
  ok("tray:set-icon", {{"rid", rid}, {"icon", nullptr}});
  ok("tray:set-icon-as-template", {{"rid", rid}, {"asTemplate", true}});
  ok("tray:set-icon-with-as-template", {{"rid", rid}, {"icon", icon}, {"asTemplate", false}});
  ok("tray:set-temp-dir-path", {{"rid", rid}, {"path", nullptr}});
  ok("tray:set-show-menu-on-left-click", {{"rid", rid}, {"onLeft", true}});
  ok("menu:set-text", {{"rid", quit["rid"]}, {"text", "Quit qel"}});
  EXPECT_EQ(tray.settings.tooltip, "qel 2");
  EXPECT_EQ(tray.settings.title, "T");
  EXPECT_FALSE(tray.settings.visible);
  EXPECT_NE(tray.settings.icon, nullptr);
  EXPECT_TRUE(tray.settings.show_menu_on_left_click);
  // The tray holds the menu by reference to its items: renaming the item after the tray was made
  // shows up in the tray's menu.
  EXPECT_EQ(tray.settings.menu->entries.at(0).text, "Quit qel");  // the menu follows its items
  EXPECT_EQ(call("tray:set-tooltip", {{"rid", rid}}).error(),
            "invalid args `tooltip` for command `tray:set-tooltip`: command tray:set-tooltip "
            "missing required key tooltip");

  using Kind = qel::runtime::TrayEvent::Kind;
  // A click carries its button and position with item 0; a menu choice carries the chosen item's
  // rid and no position.
  tray.on_event({Kind::kClick, "Left", {5, 6}, 0});
  tray.on_event({Kind::kMenuItem, "", {}, quit["rid"].get<std::uint32_t>()});
  const auto events = page_events();
  ASSERT_GE(events.size(), 2U);
  // The click is the second-to-last report, on the tray channel, with the tray's rid and id,
  // "Click", the button and the position.
  EXPECT_EQ(events[events.size() - 2].first, "main:qel://tray");
  EXPECT_EQ(json::parse(events[events.size() - 2].second),
            (json{{"rid", rid},
                  {"id", "qel"},
                  {"type", "Click"},
                  {"button", "Left"},
                  {"position", {{"x", 5}, {"y", 6}}}}));
  // The choice made through the tray's menu is reported on the menu-item channel, like a popup's.
  EXPECT_EQ(events.back().first, "main:qel://menu-item");

  EXPECT_EQ(ok("tray:get-by-id", {{"id", "qel"}}), rid);
  EXPECT_EQ(ok("tray:remove-by-id", {{"id", "qel"}}), true);
  EXPECT_TRUE(tray.removed);
  // Removing an id that is already gone answers false rather than an error.
  EXPECT_EQ(ok("tray:remove-by-id", {{"id", "qel"}}), false);
}

TEST_F(NativeObjects, ADesktopWithoutANotificationAreaAnswersWithItsReason) {
  // While this reason is set the fake desktop has no notification area, and creating a tray fails
  // with exactly this text.
  shell.backend->native_ui.no_notification_area = "the desktop has no notification area";
  const auto answer = call("tray:new", {{"options", {{"id", "qel"}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the desktop has no notification area");
  EXPECT_EQ(ok("tray:get-by-id", {{"id", "qel"}}), nullptr);  // nothing was left behind
}

TEST_F(NativeObjects, TheCursorAndResizeDraggingReachTheWindow) {
  // The fake window places the cursor at 12, 34.
  EXPECT_EQ(ok("window:cursor-position"), (json{{"x", 12}, {"y", 34}}));
  for (const char* direction :
       {"North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"}) {
    ok("window:start-resize-dragging", {{"value", direction}});
  }
  const auto& journal = shell.backend->journal;
  // Eight directions, eight journal lines, one per call.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& line) {
                            return line.starts_with("main: start resize dragging");
                          }),
            8);
}

}  // namespace
