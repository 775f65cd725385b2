#include "src/auto_update/install_now.hpp"

#include <utility>

#include "src/auto_update/install_attempt.hpp"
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
  const auto directory = context.staging_directory();
  // Asked for in so many words: a version that failed to install before is tried again. The
  // attempt is noted so that the next launch learns how it went.
  const auto attempt = [&directory, &update](const auto& install) {
    if (!directory) {
      return install();
    }
    forget_failed_update(*directory);
    record_install_attempt(*directory, update.version);
    auto installed = install();
    forget_install_attempt(*directory);
    return installed;
  };
  if (directory) {
    if (const auto staged = read_staged(staged_file_path(*directory, update.version))) {
      return attempt([&] { return install_staged(updater, update, update.version, *staged); });
    }
  }
  auto installer = updater.download(update, context.progress);
  if (!installer) {
    return runtime::fail(installer.error());
  }
  return attempt([&] { return updater.install(update, std::move(*installer)); });
}

}  // namespace qel::app
