/*
 * Reads the update service's JSON answer into a Manifest and picks this platform's installer from
 * it. parse_manifest first rejects deep nesting with a bracket scan, then parses with
 * nlohmann::json and reads the version, notes and pub_date. A present `platforms` makes it static,
 * otherwise `url` and `signature` form the dynamic entry. platform_keys builds the lookup keys in
 * preference order, and select_installer returns the first one found, or the dynamic entry.
 */
#include "runtime/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "runtime/updater/backticked.hpp"

namespace qel::runtime::updater {

namespace {

using nlohmann::json;

// An optional text field: absent or null gives nothing, a text gives the text.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return std::optional<std::string>{};
  }
  if (!it->is_string()) {
    return fail("invalid type for " + backticked(name) + ": expected a text");
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, std::string_view name) {
  auto text = optional_text(object, name);
  if (!text) {
    return fail(text.error());
  }
  // An empty text counts as unset, like an absent or null field, so all three give the same
  // message.
  if (!text->has_value() || (*text)->empty()) {
    return fail("the " + backticked(name) + " field was not set on the updater response");
  }
  return std::move(**text);
}

Result<InstallerEntry> platform_entry(const std::string& key, const json& value) {
  const std::string where = "invalid platform entry " + backticked(key) + ": ";
  if (!value.is_object()) {
    return fail(where + "expected an object");
  }
  InstallerEntry entry;
  // Both fields are checked the same way: the first one that is missing, not a text or empty
  // fails, and the message carries the platform key.
  for (auto [name, out] :
       {std::pair{"url", &entry.url}, std::pair{"signature", &entry.signature}}) {
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return fail(where + "the " + backticked(name) + " field must be a non-empty text");
    }
    *out = it->get<std::string>();
  }
  return entry;
}

// Whether the JSON text nests arrays and objects deeper than `limit`. Brackets inside strings
// do not count; the text need not be valid (the parser judges that).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    // Inside a string only the closing quote matters, and a backslash hides the next character: in
    // "a\"[ the bracket is still inside the string and is not counted.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 32, the 33rd opening bracket still open returns true at once, without
      // scanning the rest.
      if (++depth > limit) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) {
  // Refused before parsing: a parser builds every level it reads, so a few bytes of brackets
  // per level would cost far more memory than the text.
  if (nests_deeper_than(body, kMaxManifestDepth)) {
    return fail("the updater response nests arrays and objects deeper than " +
                std::to_string(kMaxManifestDepth) + " levels");
  }
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {  // syntax, and numbers beyond a double (1E400)
    return fail(std::string("the updater response is not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) {
    return fail("the updater response is not a JSON object");
  }

  Manifest m;
  // `version` wins over `name` when both are present; a null `version` still counts as present and
  // fails as not set, with no fallback to `name`.
  const char* version_key = doc.contains("version") ? "version" : "name";
  auto version_text = required_text(doc, version_key);
  if (!version_text) {
    // When neither key exists the message names `version`, where required_text would have named
    // `name`.
    return fail(doc.contains("version") || doc.contains("name")
                    ? version_text.error()
                    : std::string("the `version` field was not set on the updater response"));
  }
  auto version = parse_version(*version_text);
  if (!version) {
    return fail("invalid value for " + backticked(version_key) + ": " + version.error());
  }
  m.version = std::move(*version);

  auto notes = optional_text(doc, "notes");
  if (!notes) {
    return fail(notes.error());
  }
  m.notes = std::move(*notes);

  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) {
    return fail(pub_date.error());
  }
  // pub_date and published are set together, and only when the text parses as RFC 3339.
  if (pub_date->has_value()) {
    auto parsed = parse_rfc3339(**pub_date);
    if (!parsed) {
      return fail("invalid value for `pub_date`: " + parsed.error());
    }
    m.pub_date = std::move(*pub_date);
    m.published = *parsed;
  }

  // A non-null `platforms` makes the manifest static, and the top-level `url` and `signature` are
  // not read; an empty object gives a static manifest in which every lookup fails.
  if (const auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) {
      return fail("invalid type for `platforms`: expected an object");
    }
    auto& platforms = m.platforms.emplace();
    for (const auto& [key, value] : it->items()) {
      auto entry = platform_entry(key, value);
      if (!entry) {
        return fail(entry.error());
      }
      platforms.emplace(key, std::move(*entry));
    }
    return m;
  }

  auto url = required_text(doc, "url");
  if (!url) {
    return fail(url.error());
  }
  auto signature = required_text(doc, "signature");
  if (!signature) {
    return fail(signature.error());
  }
  m.installer = {std::move(*url), std::move(*signature)};
  return m;
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view installer_kind) {
  const std::string target_arch = std::string(target) + "-" + std::string(arch);
  // E.g. ("linux", "x86_64", "deb") gives {"linux-x86_64-deb", "linux-x86_64"}, so the
  // kind-specific key is tried first.
  return {target_arch + "-" + std::string(installer_kind), target_arch};
}

Result<InstallerEntry> select_installer(const Manifest& manifest,
                                        std::span<const std::string> keys) {
  if (!manifest.platforms) {
    return manifest.installer;
  }
  // Keys are tried in the caller's order and the first one present wins, even when a later key is
  // also present.
  for (const auto& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      return it->second;
    }
  }
  std::string tried;
  for (const auto& key : keys) {
    // Keys a and b give "`a`, `b`".
    tried += (tried.empty() ? "`" : ", `") + key + "`";
  }
  return fail("None of the fallback platforms " + tried +
              " were found in the response `platforms` object");
}

}  // namespace qel::runtime::updater
