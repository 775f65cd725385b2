#include "src/auto_update/install_now.hpp"

#include "src/auto_update/staging.hpp"

namespace qel::app {

runtime::Result<> install_now(const UpdateContext& context) {
  const auto offer = check_offer(context, FloorCheck::kRequired);
  if (!offer) {
    return runtime::fail(offer.error());
  }
  if (!offer->update) {
    return {};
  }
  const runtime::updater::Updater& updater = offer->updater;
  const runtime::updater::UpdateDescriptor& update = *offer->update;
  if (const auto directory = context.staging_directory()) {
    if (const auto staged = read_staged(staged_file_path(*directory, update.version))) {
      return install_staged_bytes(updater, update, update.version, *staged);
    }
  }
  const auto installer = updater.download(update, context.progress);
  if (!installer) {
    return runtime::fail(installer.error());
  }
  return updater.install(update, *installer);
}

}  // namespace qel::app
