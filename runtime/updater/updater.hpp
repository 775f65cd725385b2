// The self-updater: asks the update service whether a newer version is offered, downloads
// its installer and verifies the minisign signature, and starts the installer.
//
// An Updater is built from the updater section of the configuration:
//   {"endpoints": [<url template>, ...], "pubkey": <base64 of the minisign public key text>,
//    "windows": {"installMode": "passive" | "quiet" | "basicUi"}}
// It is immutable once built; checks, downloads and installs may run on several threads at
// the same time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app/config.hpp"
#include "runtime/base/component.hpp"
#include "runtime/base/result.hpp"
#include "runtime/updater/http_client.hpp"
#include "runtime/updater/install_mode.hpp"
#include "runtime/updater/installer_file.hpp"
#include "runtime/updater/minisign.hpp"
#include "runtime/updater/platform.hpp"
#include "runtime/updater/semver.hpp"
#include "runtime/updater/system_proxy.hpp"

namespace qel::runtime::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kDownloadStatusFailed = "Download request failed with status: ";

// An update the service offers.
struct UpdateDescriptor {
  std::string version;          // the offered version, as text
  std::string current_version;  // the running version that asked
  std::string download_url;     // the installer's https address
  std::string signature;        // base64 of the installer's minisign signature text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as the manifest gave it
  std::string platform_key;             // the static manifest's key used; empty when dynamic
};

struct UpdaterOptions {
  std::string current_version;
  // The application identifier that release signatures name (release_comment.hpp).
  std::string product;
  // A PEM certificate trusted besides the system store: the test certificate of test and
  // demo builds, empty otherwise.
  std::string extra_trust_pem;
  // The host that certificate is trusted for (the hosted application's); empty: every host.
  std::string extra_trust_host;
  // The shell's arguments passed on to the installer after "/ARGS"; by default the
  // arguments this process was started with.
  std::optional<std::vector<std::string>> shell_arguments;
  Platform platform = kThisPlatform;
  // Limits that make a silent, slow or endless server an error instead of a hang (see
  // README.md): a transfer receiving fewer than min_rate_bytes per second over rate_window
  // fails; `now` is the clock that rate is measured on (steady_clock when empty).
  std::chrono::seconds connect_timeout{30};
  std::uint32_t min_rate_bytes = 1024;
  std::chrono::seconds rate_window{60};
  SteadyNow now;
  // The routes to the update service and the installer's host: the system's proxy choice,
  // as the web engine makes it.
  ProxyFinder proxies = system_proxy_choice;
  std::chrono::seconds check_time_limit{120};
  std::chrono::seconds download_time_limit{3600};  // all attempts of one download together
  std::uint64_t max_manifest_bytes = std::uint64_t{4} << 20U;
  std::uint64_t max_installer_bytes = std::uint64_t{2} << 30U;
};

// The largest installer a legacy signature (`minisign -S -l`) may cover: it signs the whole
// file rather than its hash, so checking it needs the whole file in memory. A prehashed
// signature (minisign's default) is checked as the file streams by, up to
// max_installer_bytes.
inline constexpr std::uint64_t kMaxLegacyInstallerBytes = std::uint64_t{64} << 20U;

// Requests one download may take: an interrupted one is resumed (or, from a server without
// ranges, started afresh) as long as each request received something.
inline constexpr int kMaxDownloadAttempts = 5;

class Updater {
 public:
  // Fails with kNoEndpoints, kInsecureEndpoint, or a text naming a bad public key, install
  // mode or running version.
  static Result<Updater> build(const nlohmann::json& section, UpdaterOptions options);

  // Asks the endpoints in order. Nothing when no newer version is offered (a 204 answer, or
  // a manifest whose version is not greater than the running one). When no endpoint gives a
  // manifest, the error is kNoValidRelease followed by what each endpoint met and the routes
  // it was asked along.
  Result<std::optional<UpdateDescriptor>> check() const;

  // Downloads the installer into a private folder of its own, writing it to disk as it
  // arrives, and verifies it there against the public key, bound to the offered version and
  // this platform. An interrupted transfer is resumed (kMaxDownloadAttempts); `progress`
  // hears how far it has come, at most a few times a second.
  Result<InstallerFile> download(const UpdateDescriptor& update,
                                 const ProgressFn& progress = {}) const;

  // download into `file`, which must not exist yet (created owner-only, without following a
  // link). Nothing is left at `file` on failure.
  Result<> download_to(const UpdateDescriptor& update, const std::filesystem::path& file,
                       const ProgressFn& progress = {}) const;

  // Checks the bytes against the descriptor's signature and the public key, and that the
  // signed trusted comment is release_comment(product, update.version, platform).
  Result<> verify(const UpdateDescriptor& update, std::span<const std::uint8_t> installer) const;

  // verify for the regular file at `file`, read in pieces (a prehashed signature) or whole
  // within kMaxLegacyInstallerBytes (a legacy one). What is not a regular file is refused
  // without being waited for.
  Result<> verify_file(const UpdateDescriptor& update, const std::filesystem::path& file) const;

  // Verifies the downloaded installer again, right before it is started, gives it its name in
  // its private folder, starts it with the mode's switches, "/UPDATE" and "/ARGS" and the
  // shell's arguments, and ends the process with status 0. Returns only when something
  // failed; a file that does not verify is never started.
  Result<> install(const UpdateDescriptor& update, InstallerFile installer) const;

  // install for an installer kept elsewhere (a staged one): it is copied, in pieces, into a
  // private folder of its own first, and the copy is what is verified and started.
  Result<> install_file(const UpdateDescriptor& update, const std::filesystem::path& file) const;

  // The endpoints with their placeholders filled, in the order they are asked.
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  InstallMode install_mode() const { return install_mode_; }

 private:
  Updater() = default;
  Result<> check_comment(const UpdateDescriptor& update,
                         const minisign::Signature& signature) const;

  UpdaterOptions options_;
  Version current_;
  std::vector<std::string> endpoints_;
  minisign::PublicKey public_key_;
  InstallMode install_mode_ = InstallMode::kPassive;
  HttpClient client_{HttpSettings{}};
};

// The updater of the running application: its configuration's "updater" section, version
// and (test builds only) test certificate.
Result<Updater> build_updater(const Config& config);

// The self-updater's place among the application's components. It sets nothing up: the
// updater is built from the configuration whenever it is used (build_updater), so a faulty
// section is reported by the caller that needs the updater, not at startup.
class UpdaterComponent final : public Component {
 public:
  std::string_view name() const override { return "updater"; }
  Result<> initialize(App& app) override;
};

}  // namespace qel::runtime::updater
