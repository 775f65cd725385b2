#include "runtime/gtk/languages_script.hpp"

#include <nlohmann/json.hpp>

namespace qel::runtime::gtk {

void add_languages_script(WebKitUserContentManager* manager, const std::vector<std::string>& tags) {
  if (tags.empty()) {
    return;
  }
  // The list is frozen and the getter kept on the prototype, where the engine defines it, so
  // that a page reads the same list however it asks.
  const std::string script =
      "(() => {\n"
      "  const languages = Object.freeze(" +
      nlohmann::json(tags).dump() +
      ");\n"
      "  Object.defineProperty(Navigator.prototype, \"languages\", {\n"
      "    configurable: true, enumerable: true, get() { return languages; },\n"
      "  });\n"
      "})();\n";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace qel::runtime::gtk
