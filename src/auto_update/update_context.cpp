#include "src/auto_update/update_context.hpp"

#include <memory>
#include <utility>

#include "runtime/stderr_line.hpp"

namespace qel::app {

UpdateContext update_context(const runtime::AppHandle& app) {
  // A copy of the configuration, so that a context kept by a background thread does not keep
  // the application alive.
  auto config = std::make_shared<const runtime::Config>(app->config());
  return {
      .running_version = config->version,
      .staging_directory = [config] { return staging_directory(config->identifier); },
      .build_updater = [config] { return runtime::updater::build_updater(*config); },
      .write_line = [](std::string_view line) { runtime::write_stderr_line(line); },
  };
}

runtime::Result<> install_staged_bytes(const runtime::updater::Updater& updater,
                                       runtime::updater::UpdateDescriptor offered,
                                       std::string_view staged_version,
                                       const StagedInstaller& staged) {
  offered.version = std::string(staged_version);
  offered.signature = staged.signature;
  return updater.install(offered, staged.bytes);
}

}  // namespace qel::app
