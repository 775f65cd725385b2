// qel-windows-update-flow: the update flow as the shell runs it, with the shell's own
// configuration (identifier, version, hosted host and its test certificate, install mode),
// its updater section pointed at another service:
//
//   stage ENDPOINT PUBKEY    one update cycle: check, download, verify and stage in the local
//                            application-data folder; prints "staged <version>", "nothing
//                            offered" or "failed: <text>", and ends with status 0 only when
//                            an update was staged
//   launch ENDPOINT PUBKEY   the launch step: installs the staged update, which ends the
//                            process with status 0 once the installer has started; otherwise
//                            prints the lines the step wrote and ends with status 1
//
// PUBKEY is the updater section's public key (base64 of a minisign public key file).
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "runtime/os/process_args.hpp"
#include "runtime/updater/updater.hpp"
#include "src/auto_update/install_at_launch.hpp"
#include "src/auto_update/staging.hpp"
#include "src/auto_update/update_context.hpp"
#include "src/auto_update/update_worker.hpp"

namespace {

using namespace qel;

app::UpdateContext context_for(const std::string& endpoint, const std::string& pubkey) {
  runtime::Config config = config::make();
  auto& section = config.sections.at("updater");
  section["endpoints"] = {endpoint};
  section["pubkey"] = pubkey;
  return {
      .running_version = config.version,
      .staging_directory = [identifier =
                                config.identifier] { return app::staging_directory(identifier); },
      .build_updater = [config] { return runtime::updater::build_updater(config); },
      .write_line = [](std::string_view line) { std::cout << line << std::endl; },
      .progress = {},
      .installer_running = {},
      .install_failed = {},
  };
}

int stage(const app::UpdateContext& context) {
  const auto outcome = app::check_and_stage(context, [](const std::string&) {});
  switch (outcome.kind) {
    case app::CycleOutcome::Kind::kStaged:
      std::cout << "staged " << outcome.text << std::endl;
      return 0;
    case app::CycleOutcome::Kind::kNothingOffered:
      std::cout << "nothing offered" << std::endl;
      return 1;
    case app::CycleOutcome::Kind::kFailed:
      std::cout << "failed: " << outcome.text << std::endl;
      return 1;
  }
  return 1;
}

}  // namespace

int main() {
  const auto arguments = runtime::process_arguments();
  if (!arguments || arguments->size() != 4) {
    std::cerr << "usage: qel-windows-update-flow stage|launch ENDPOINT PUBKEY" << std::endl;
    return 2;
  }
  const std::vector<std::string>& a = *arguments;
  const auto context = context_for(a[2], a[3]);
  if (a[1] == "stage") {
    return stage(context);
  }
  if (a[1] == "launch") {
    app::install_staged_update(context);
    return 1;
  }
  std::cerr << "unknown step " << a[1] << std::endl;
  return 2;
}
