// The updater's proxy choice and an update check, run as a program of their own so that each
// test case starts with its own desktop settings and environment (GIO picks its proxy
// resolver once per process).
//
//   qel_updater_proxy_check route <url>
//     prints where the choice came from, then one route per line ("DIRECT" or the proxy)
//   qel_updater_proxy_check check <endpoint> <trusted certificate (PEM file)> <its host>
//     prints "no update", "update <version>" or "failed: <error>"
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/updater/system_proxy.hpp"
#include "runtime/updater/updater.hpp"
#include "tests/updater/support.hpp"

namespace up = qel::runtime::updater;

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "route") {
    const auto choice = up::system_proxy_choice(args[1]);
    std::cout << choice.source << "\n";
    for (const auto& route : choice.routes) {
      std::cout << (route.direct() ? std::string("DIRECT") : route.proxy) << "\n";
    }
    return 0;
  }
  if (args.size() == 4 && args[0] == "check") {
    std::ifstream pem_file{std::string(args[2])};
    up::UpdaterOptions options;
    options.current_version = "0.1.24";
    options.product = "app.qel.test";
    options.extra_trust_pem = {std::istreambuf_iterator<char>(pem_file), {}};
    options.extra_trust_host = args[3];
    options.connect_timeout = std::chrono::seconds(5);
    options.check_time_limit = std::chrono::seconds(20);
    const std::string pubkey = up::testing::base64(up::testing::fixture("test-key.pub"));
    auto updater = up::Updater::build(
        nlohmann::json{{"endpoints", {std::string(args[1])}}, {"pubkey", pubkey}}, options);
    if (!updater) {
      std::cout << "failed: " << updater.error() << "\n";
      return 1;
    }
    const auto offer = updater->check();
    if (!offer) {
      std::cout << "failed: " << offer.error() << "\n";
    } else if (!*offer) {
      std::cout << "no update\n";
    } else {
      std::cout << "update " << (*offer)->version << "\n";
    }
    return 0;
  }
  std::cerr << "usage: qel_updater_proxy_check route <url> | check <endpoint> <pem> <host>\n";
  return 2;
}
