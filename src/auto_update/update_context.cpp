#include "src/auto_update/update_context.hpp"

#include <utility>

#include "runtime/stderr_line.hpp"

namespace qel::app {

UpdateContext update_context(const runtime::AppHandle& app) {
  return {
      .running_version = app->config().version,
      .staging_directory = [app] { return staging_directory(app->config().identifier); },
      .build_updater = [app] { return runtime::updater::build_updater(app->config()); },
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
