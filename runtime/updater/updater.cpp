#include "runtime/updater/updater.hpp"

#include "runtime/updater/endpoint.hpp"
#include "runtime/updater/installer.hpp"
#include "runtime/updater/manifest.hpp"
#include "runtime/updater/release_comment.hpp"

namespace qel::runtime::updater {

namespace {

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

Result<std::vector<std::string>> read_endpoints(const nlohmann::json& section,
                                                const PlaceholderValues& values) {
  const auto it = section.find("endpoints");
  if (it == section.end() || it->is_null() || (it->is_array() && it->empty())) {
    return fail(std::string(kNoEndpoints));
  }
  if (!it->is_array()) {
    return fail("invalid type for `endpoints`: expected a list of URL texts");
  }
  std::vector<std::string> out;
  for (const auto& entry : *it) {
    if (!entry.is_string()) {
      return fail("invalid type for `endpoints`: expected a list of URL texts");
    }
    std::string url = fill_placeholders(entry.get<std::string>(), values);
    if (!require_https_url(url)) {
      return fail(std::string(kInsecureEndpoint));
    }
    out.push_back(std::move(url));
  }
  return out;
}

Result<minisign::PublicKey> read_public_key(const nlohmann::json& section) {
  const auto it = section.find("pubkey");
  if (it == section.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return fail("Updater does not have a public key set.");
  }
  auto key = minisign::parse_public_key(it->get_ref<const std::string&>());
  if (!key) {
    return fail("invalid value for `pubkey`: " + key.error());
  }
  return *key;
}

Result<InstallMode> read_install_mode(const nlohmann::json& section) {
  const auto windows = section.find("windows");
  if (windows == section.end() || windows->is_null()) {
    return InstallMode::kPassive;
  }
  if (!windows->is_object()) {
    return fail("invalid type for `windows`: expected an object");
  }
  const auto mode = windows->find("installMode");
  if (mode == windows->end() || mode->is_null()) {
    return InstallMode::kPassive;
  }
  if (!mode->is_string()) {
    return fail("invalid type for `installMode`: expected a text");
  }
  return parse_install_mode(mode->get_ref<const std::string&>());
}

}  // namespace

Result<Updater> Updater::build(const nlohmann::json& section, UpdaterOptions options) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& settings = section.is_object() ? section : kEmpty;

  const PlaceholderValues values{options.current_version, options.platform.target,
                                 options.platform.arch, options.platform.installer_kind};
  auto endpoints = read_endpoints(settings, values);
  if (!endpoints) {
    return fail(endpoints.error());
  }
  auto key = read_public_key(settings);
  if (!key) {
    return fail(key.error());
  }
  auto mode = read_install_mode(settings);
  if (!mode) {
    return fail(mode.error());
  }
  if (options.product.empty() || options.product.find_first_of(" \t\r\n") != std::string::npos) {
    return fail("the product identifier is not usable for updates: `" + options.product + "`");
  }
  auto current = parse_version(options.current_version);
  if (!current) {
    return fail("the running version is not usable for updates: " + current.error());
  }

  Updater updater;
  HttpSettings http;
  http.user_agent = "qel-updater/" + options.current_version;
  http.extra_trust_pem = options.extra_trust_pem;
  http.extra_trust_host = options.extra_trust_host;
  http.connect_timeout = options.connect_timeout;
  http.min_rate_bytes = options.min_rate_bytes;
  http.rate_window = options.rate_window;
  http.now = options.now;
  http.proxies = options.proxies;
  updater.client_ = HttpClient(std::move(http));
  updater.options_ = std::move(options);
  updater.current_ = std::move(*current);
  updater.endpoints_ = std::move(*endpoints);
  updater.public_key_ = *key;
  updater.install_mode_ = *mode;
  return updater;
}

Result<std::optional<UpdateDescriptor>> Updater::check() const {
  std::optional<Manifest> manifest;
  std::optional<std::string> manifest_error;
  // What each endpoint met, routes included, for the failure text.
  std::string misses;
  for (const auto& endpoint : endpoints_) {
    auto response = client_.get({.url = endpoint,
                                 .accept = "application/json",
                                 .max_body = options_.max_manifest_bytes,
                                 .time_limit = options_.check_time_limit});
    if (!response) {
      misses += (misses.empty() ? "" : "; ") + response.error();
      continue;
    }
    if (!success_status(response->status)) {
      misses += (misses.empty() ? "" : "; ") + endpoint + " answered HTTP " +
                std::to_string(response->status) + ", " + response->route;
      continue;
    }
    if (response->status == 204) {
      return std::optional<UpdateDescriptor>{};
    }
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                response->body.size());
    auto parsed = parse_manifest(body);
    if (!parsed) {
      // A broken answer lets the next endpoint decide; its text is kept in case none does.
      manifest_error = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) {
    if (manifest_error) {
      return fail(*manifest_error);
    }
    return fail(std::string(kNoValidRelease) + (misses.empty() ? "" : ": " + misses));
  }

  if (std::is_lteq(compare_precedence(manifest->version, current_))) {
    return std::optional<UpdateDescriptor>{};
  }
  const auto keys = platform_keys(options_.platform.target, options_.platform.arch,
                                  options_.platform.installer_kind);
  auto installer = select_installer(*manifest, keys);
  if (!installer) {
    return fail(installer.error());
  }
  std::string platform_key;
  if (manifest->platforms) {
    for (const auto& key : keys) {
      if (manifest->platforms->contains(key)) {
        platform_key = key;
        break;
      }
    }
  }
  return std::optional<UpdateDescriptor>(UpdateDescriptor{
      .version = manifest->version.text(),
      .current_version = options_.current_version,
      .download_url = std::move(installer->url),
      .signature = std::move(installer->signature),
      .notes = std::move(manifest->notes),
      .pub_date = std::move(manifest->pub_date),
      .platform_key = std::move(platform_key),
  });
}

Result<std::vector<std::uint8_t>> Updater::download(const UpdateDescriptor& update,
                                                    const ProgressFn& progress) const {
  const auto started = std::chrono::steady_clock::now();
  Transfer transfer;
  for (int attempt = 1;; ++attempt) {
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    const auto left = options_.download_time_limit - spent;
    auto fetched = client_.fetch({.url = update.download_url,
                                  .accept = "application/octet-stream",
                                  .max_body = options_.max_installer_bytes,
                                  .time_limit = std::max(left, std::chrono::seconds(1)),
                                  .progress = &progress},
                                 transfer);
    if (fetched) {
      break;
    }
    if (!transfer.interrupted || attempt >= kMaxDownloadAttempts ||
        left <= std::chrono::seconds(1)) {
      return fail("Download request failed: " + fetched.error());
    }
  }
  if (!success_status(transfer.status)) {
    return fail(std::string(kDownloadStatusFailed) + std::to_string(transfer.status));
  }
  // The whole file is verified, however many requests brought it.
  if (auto verified = verify(update, transfer.body); !verified) {
    return fail(verified.error());
  }
  return std::move(transfer.body);
}

Result<> Updater::verify(const UpdateDescriptor& update,
                         std::span<const std::uint8_t> installer) const {
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) {
    return fail(signature.error());
  }
  if (auto verified = minisign::verify(public_key_, *signature, installer); !verified) {
    return verified;
  }
  // Checked after the signature: only a comment the key signed is worth comparing.
  if (signature->trusted_comment !=
      release_comment(options_.product, update.version, options_.platform)) {
    return fail(std::string(kUnboundSignature));
  }
  return {};
}

Result<> Updater::install(const UpdateDescriptor& update,
                          std::span<const std::uint8_t> installer) const {
  // The bytes may have lain on disk since they were downloaded: they are checked again
  // right before they are started.
  if (auto verified = verify(update, installer); !verified) {
    return fail(verified.error());
  }
  const std::string file_name =
      "qel-" + update.version + std::string(options_.platform.installer_suffix);
  auto file = write_private_installer(installer, file_name);
  if (!file) {
    return fail(file.error());
  }
  const auto arguments = installer_arguments(
      install_mode_, options_.shell_arguments ? *options_.shell_arguments : own_arguments());
  if (auto started = start_installer(*file, arguments); !started) {
    discard_private_installer(*file);
    return fail(started.error());
  }
  end_process_for_install();
}

Result<Updater> build_updater(const Config& config) {
  const nlohmann::json* section = config.section("updater");
  UpdaterOptions options;
  options.current_version = config.version;
  options.product = config.identifier;
  options.extra_trust_pem = config.origins.test_trust_cert_pem;
  options.extra_trust_host = config.origins.hosted_host;
  return Updater::build(section != nullptr ? *section : nlohmann::json::object(),
                        std::move(options));
}

Result<> UpdaterComponent::initialize(App& /*app*/) {
  return {};
}

}  // namespace qel::runtime::updater
