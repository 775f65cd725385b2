// qel-installer-signature-check INSTALLER VERSION SIGNATURE: checks an installer as the
// updater does before it stages or starts one: SIGNATURE (base64 of the minisign signature
// text, as a manifest carries it) must be made for the installer's bytes with the build's
// updater key, and name this product, VERSION and windows-x86_64. Prints "verified" with
// status 0, or the updater's error with status 1.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel/deployment.hpp"
#include "runtime/os/process_args.hpp"
#include "runtime/updater/updater.hpp"
#include "runtime/windows/text.hpp"

int main() {
  namespace up = qel::runtime::updater;
  auto arguments = qel::runtime::process_arguments();
  if (!arguments || arguments->size() != 4) {
    std::cerr << "usage: qel-installer-signature-check INSTALLER VERSION SIGNATURE" << std::endl;
    return 2;
  }
  const auto& a = *arguments;
  std::ifstream in(std::filesystem::path(qel::runtime::windows::to_wide(a[1]).value_or(L"")),
                   std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  const nlohmann::json section{
      {"endpoints",
       {"https://localhost/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"}},
      {"pubkey", std::string(qel::deployment::kUpdaterPubkey)},
      {"windows", {{"installMode", "passive"}}}};
  up::UpdaterOptions options;
  options.current_version = "0.0.1";
  options.product = std::string(qel::deployment::kAppIdentifier);
  auto updater = up::Updater::build(section, options);
  if (!updater) {
    std::cout << updater.error() << std::endl;
    return 1;
  }
  up::UpdateDescriptor update;
  update.version = a[2];
  update.current_version = options.current_version;
  update.signature = a[3];
  auto verified = updater->verify(update, bytes);
  std::cout << (verified ? std::string("verified") : verified.error()) << std::endl;
  return verified ? 0 : 1;
}
