/*
 * Builds an Updater from the configuration's updater section and runs its stages. build validates
 * endpoints, public key, install mode, product and running version before any network use, then
 * keeps them with an HttpClient set up from the options. check asks the endpoints for a manifest
 * and picks this platform's installer. download_to streams that installer into a new file,
 * resuming interrupted transfers, and verify_file checks its minisign signature and signed trusted
 * comment. install and install_file verify the file again right before starting it, so they expect
 * a descriptor from check and a file from download or another source.
 */
#include "runtime/updater/updater.hpp"

#include "runtime/os/private_files.hpp"
#include "runtime/updater/blake2b.hpp"
#include "runtime/updater/endpoint.hpp"
#include "runtime/updater/installer.hpp"
#include "runtime/updater/manifest.hpp"
#include "runtime/updater/release_comment.hpp"

namespace qel::runtime::updater {

namespace {

// Any 2xx status counts as success; every other status, redirects included, is treated as a miss
// by check and as a failure by download_to.
bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// The name an installer has in its private folder until it is complete and verified.
constexpr std::string_view kPartialInstallerName = ".partial";

// A download's body written to a new file as it arrives.
class FileBody final : public BodySink {
 public:
  // Nothing is opened until create(), which must succeed before the transfer appends anything.
  explicit FileBody(std::filesystem::path path) : file_(std::move(path)) {}
  Result<> create() { return file_.create(); }
  std::uint64_t size() const override { return file_.size(); }
  // An empty file needs no restart; otherwise it is recreated, so a transfer that starts over does
  // not append onto bytes from an earlier request.
  Result<> restart() override { return file_.size() == 0 ? Result<>{} : file_.recreate(); }
  Result<> append(std::span<const std::uint8_t> bytes) override { return file_.append(bytes); }
  Result<> finish() { return file_.finish(); }
  // Discards the file, so a failed download leaves nothing at its path.
  void remove() { file_.discard(); }

 private:
  NewFile file_;
};

// A missing, null or empty list gives kNoEndpoints; a non-list, or any entry that is not a text,
// is a type error. Placeholders are filled before the https check, so the check judges the final
// address, not the template, and one bad entry fails the whole list.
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

// An empty text counts as no key at all; a text that does not parse is reported with the parser's
// reason appended.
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

// A missing or null `windows` object, or a missing or null installMode in it, falls back to
// passive; a text is handed to parse_install_mode, whose failure passes straight through.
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

// Checks run in a fixed order (endpoints, key, mode, product, version) and the first failure is
// the one reported. A section that is not an object is read as empty, so it fails with
// kNoEndpoints rather than a type error.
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
  // The product is compared, through release_comment, with each signature's trusted comment, so an
  // empty one, or one with a space, tab or line break, is refused before any update is tried.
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
  // options is moved only after every HttpSettings field above has been copied out of it.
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
  // Endpoints are asked in configured order, and the first one that yields a parsable manifest
  // ends the loop.
  for (const auto& endpoint : endpoints_) {
    auto response = client_.get({.url = endpoint,
                                 .accept = "application/json",
                                 .max_body = options_.max_manifest_bytes,
                                 .time_limit = options_.check_time_limit});
    // Failures are joined with "; ", so after two failed endpoints the text reads "<first>;
    // <second>".
    if (!response) {
      misses += (misses.empty() ? "" : "; ") + response.error();
      continue;
    }
    if (!success_status(response->status)) {
      misses += (misses.empty() ? "" : "; ") + endpoint + " answered HTTP " +
                std::to_string(response->status) + ", " + response->route;
      continue;
    }
    // A 204 ends the check with no update at once, even when earlier endpoints failed.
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
  // A parse error outranks the collected misses, and the last one seen wins: if the first endpoint
  // answers 500 and the second sends a broken manifest, only the parse error is returned.
  if (!manifest) {
    if (manifest_error) {
      return fail(*manifest_error);
    }
    return fail(std::string(kNoValidRelease) + (misses.empty() ? "" : ": " + misses));
  }

  // An equal or older version is no update: running 1.2.0 with a manifest offering 1.2.0 gives
  // nothing.
  if (std::is_lteq(compare_precedence(manifest->version, current_))) {
    return std::optional<UpdateDescriptor>{};
  }
  const auto keys = platform_keys(options_.platform.target, options_.platform.arch,
                                  options_.platform.installer_kind);
  auto installer = select_installer(*manifest, keys);
  if (!installer) {
    return fail(installer.error());
  }
  // The key reported is the first entry of keys that the manifest's platforms map holds; a
  // manifest without that map leaves it empty.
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

Result<> Updater::download_to(const UpdateDescriptor& update, const std::filesystem::path& file,
                              const ProgressFn& progress) const {
  // A legacy signature is checked over the whole file in memory: its smaller cap is refused
  // like any other, at the headers when the server announces more.
  const auto signature = minisign::parse_signature(update.signature);
  // With a maximum of 2 GiB, a legacy signature caps the download at 64 MiB. A signature that does
  // not parse keeps the full cap, and its error surfaces later in verify_file.
  const std::uint64_t cap = signature && signature->algorithm == minisign::Algorithm::kLegacy
                                ? std::min(options_.max_installer_bytes, kMaxLegacyInstallerBytes)
                                : options_.max_installer_bytes;
  FileBody body(file);
  // Nothing was created on failure, so this returns directly instead of through give_up.
  if (auto created = body.create(); !created) {
    return fail("Download request failed: " + created.error());
  }
  // Every failure after creation goes through give_up, which removes the partly written file
  // first.
  const auto give_up = [&](std::string text) -> Result<> {
    body.remove();
    return fail(std::move(text));
  };
  const auto started = std::chrono::steady_clock::now();
  Transfer transfer(body);
  bool started_afresh = false;
  for (int attempt = 1;; ++attempt) {
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    // The time limit covers all attempts together; left can go negative, so each request is still
    // given at least one second.
    const auto left = options_.download_time_limit - spent;
    auto fetched = client_.fetch({.url = update.download_url,
                                  .accept = "application/octet-stream",
                                  .max_body = cap,
                                  .time_limit = std::max(left, std::chrono::seconds(1)),
                                  .progress = &progress},
                                 transfer);
    if (fetched) {
      // A server that cannot serve the rest (the file changed, or its ranges are broken):
      // the download starts afresh, once.
      if (transfer.status == 416 && transfer.resumed && !started_afresh &&
          left > std::chrono::seconds(1)) {
        started_afresh = true;
        transfer.validator.clear();
        --attempt;
        continue;
      }
      break;
    }
    // Retrying needs an interrupted transfer, fewer than kMaxDownloadAttempts requests so far, and
    // more than a second left; with the limit of 5, a fifth interrupted request gives up.
    if (!transfer.interrupted || attempt >= kMaxDownloadAttempts ||
        left <= std::chrono::seconds(1)) {
      return give_up("Download request failed: " + fetched.error());
    }
  }
  // A fetch can succeed with a non-2xx answer such as 404, so the status is checked only after the
  // loop.
  if (!success_status(transfer.status)) {
    return give_up(std::string(kDownloadStatusFailed) + std::to_string(transfer.status));
  }
  // The file is finished before verification so that verify_file reads every byte that was
  // written.
  if (auto written = body.finish(); !written) {
    return give_up("Download request failed: " + written.error());
  }
  // The whole file is verified, however many requests brought it.
  if (auto verified = verify_file(update, file); !verified) {
    return give_up(verified.error());
  }
  return {};
}

Result<InstallerFile> Updater::download(const UpdateDescriptor& update,
                                        const ProgressFn& progress) const {
  auto folder = create_private_installer_folder();
  if (!folder) {
    return fail("Download request failed: " + folder.error());
  }
  // The installer is written under the partial name; install gives it its final name only after
  // verifying it.
  InstallerFile installer(*folder, *folder / kPartialInstallerName);
  if (auto downloaded = download_to(update, installer.path(), progress); !downloaded) {
    return fail(downloaded.error());
  }
  return installer;
}

// The signature is checked against the key before the trusted comment, and the comment check runs
// only once the signature holds.
Result<> Updater::verify(const UpdateDescriptor& update,
                         std::span<const std::uint8_t> installer) const {
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) {
    return fail(signature.error());
  }
  if (auto verified = minisign::verify(public_key_, *signature, installer); !verified) {
    return verified;
  }
  return check_comment(update, *signature);
}

Result<> Updater::verify_file(const UpdateDescriptor& update,
                              const std::filesystem::path& file) const {
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) {
    return fail(signature.error());
  }
  // A legacy signature needs all the bytes, so the file is read whole within the smaller cap. A
  // prehashed one is streamed through BLAKE2b-512 in pieces, and only the digest is verified.
  if (signature->algorithm == minisign::Algorithm::kLegacy) {
    auto bytes =
        read_regular_file(file, std::min(options_.max_installer_bytes, kMaxLegacyInstallerBytes));
    if (!bytes) {
      return fail(bytes.error());
    }
    if (auto verified = minisign::verify(public_key_, *signature, *bytes); !verified) {
      return verified;
    }
    return check_comment(update, *signature);
  }
  Blake2b512 hash;
  auto read = read_regular_file_in_pieces(file, options_.max_installer_bytes,
                                          [&hash](std::span<const std::uint8_t> piece) {
                                            hash.update(piece);
                                            return Result<>{};
                                          });
  if (!read) {
    return fail(read.error());
  }
  if (auto verified = minisign::verify_prehashed(public_key_, *signature, hash.final());
      !verified) {
    return verified;
  }
  return check_comment(update, *signature);
}

// A signature the key made for another version, product or platform still fails here with
// kUnboundSignature.
Result<> Updater::check_comment(const UpdateDescriptor& update,
                                const minisign::Signature& signature) const {
  // Checked after the signature: only a comment the key signed is worth comparing.
  if (signature.trusted_comment !=
      release_comment(options_.product, update.version, options_.platform)) {
    return fail(std::string(kUnboundSignature));
  }
  return {};
}

Result<> Updater::install(const UpdateDescriptor& update, InstallerFile installer) const {
  // The file may have lain on disk since it was downloaded: it is checked again right
  // before it is started.
  if (auto verified = verify_file(update, installer.path()); !verified) {
    return fail(verified.error());
  }
  // With version 1.4.0 and an installer_suffix of ".exe", the file becomes "qel-1.4.0.exe".
  const std::string file_name =
      "qel-" + update.version + std::string(options_.platform.installer_suffix);
  auto file = put_installer_in_place(installer.path(), file_name);
  if (!file) {
    return fail(file.error());
  }
  // Arguments given in the options take the place of this process's own arguments.
  const auto arguments = installer_arguments(
      install_mode_, options_.shell_arguments ? *options_.shell_arguments : own_arguments());
  if (auto started = start_installer(*file, arguments); !started) {
    return fail(started.error());  // the folder goes with `installer`
  }
  end_process_for_install();
}

// The copy, not the original, is verified and started, so changes to the original after copying do
// not reach the installer. The copy is capped at max_installer_bytes.
Result<> Updater::install_file(const UpdateDescriptor& update,
                               const std::filesystem::path& file) const {
  auto folder = create_private_installer_folder();
  if (!folder) {
    return fail(folder.error());
  }
  InstallerFile copy(*folder, *folder / kPartialInstallerName);
  if (auto copied = copy_to_new_file(file, copy.path(), options_.max_installer_bytes); !copied) {
    return fail(copied.error());
  }
  return install(update, std::move(copy));
}

// A configuration without an updater section is built from an empty object, so it fails with
// kNoEndpoints.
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

// Nothing is prepared here; a faulty section is reported only when build_updater is called.
Result<> UpdaterComponent::initialize(App& /*app*/) {
  return {};
}

}  // namespace qel::runtime::updater
