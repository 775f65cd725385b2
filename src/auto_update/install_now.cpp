#include "src/auto_update/install_now.hpp"

#include <utility>

#include "src/auto_update/staging.hpp"

namespace qel::app {

runtime::Result<> install_now(const UpdateContext& context) {
  const auto updater = context.build_updater();
  if (!updater) {
    return runtime::fail(updater.error());
  }
  const auto offered = updater->check();
  if (!offered) {
    return runtime::fail(offered.error());
  }
  if (!offered->has_value()) {
    return {};
  }
  const runtime::updater::UpdateDescriptor& update = **offered;
  if (auto above = require_above_floor(context, update.version); !above) {
    return above;
  }
  if (const auto directory = context.staging_directory()) {
    if (const auto staged = read_staged(staged_file_path(*directory, update.version))) {
      return install_staged(*updater, update, update.version, *staged);
    }
  }
  auto installer = updater->download(update, context.progress);
  if (!installer) {
    return runtime::fail(installer.error());
  }
  return updater->install(update, std::move(*installer));
}

}  // namespace qel::app
