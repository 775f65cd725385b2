// qel-manifest-check: reads update manifests with the updater's own manifest reader, as every
// installed copy will read them, before a release publishes them (scripts/release-windows.sh).
//
//   qel-manifest-check VERSION FILE...
//
// Each FILE must be a manifest the updater accepts (its `pub_date` included), of VERSION, with
// an installer for windows-x86_64 (NSIS). Prints the first fault and ends with status 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/updater/manifest.hpp"

namespace {

int check(const std::string& version, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": cannot be read\n";
    return 1;
  }
  const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto manifest = qel::runtime::updater::parse_manifest(body);
  if (!manifest) {
    std::cerr << file << ": the updater would refuse it: " << manifest.error() << "\n";
    return 1;
  }
  if (manifest->version.text() != version) {
    std::cerr << file << ": it names version " << manifest->version.text() << ", not " << version
              << "\n";
    return 1;
  }
  const auto keys = qel::runtime::updater::platform_keys("windows", "x86_64", "nsis");
  if (const auto installer = qel::runtime::updater::select_installer(*manifest, keys); !installer) {
    std::cerr << file << ": " << installer.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << "usage: qel-manifest-check VERSION FILE...\n";
    return 2;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (check(args[0], args[i]) != 0) {
      return 1;
    }
  }
  return 0;
}
