// Peak memory of an update: the updater downloads an installer from a local HTTPS server into
// a new file as it arrives and verifies it there, then the launch step's part runs on the
// staged file (copied, in pieces, into a private folder and verified there). Prints the
// resident memory before (the idle figure) and the peak above it for each part.
//
//   qel-bench-updater-memory <url> <installer file> <minisign public key file> <signature file>
//
// The installer file is the one the server sends; it is only used for its size here. The peak
// is the kernel's high-water mark of resident memory (VmHWM), reset before each part.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sodium.h>

#include "qel/deployment.hpp"
#include "runtime/os/private_files.hpp"
#include "runtime/updater/updater.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return -1;
}

// Starts a new high-water mark at the present resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <url> <installer file> <public key file> <signature file>\n",
                 argv[0]);
    return 2;
  }
  if (sodium_init() < 0) {
    return 1;
  }
  namespace up = qel::runtime::updater;
  up::UpdaterOptions options;
  options.current_version = "0.1.24";
  options.product = "app.qel.bench";  // the release comment run_memory.sh signs
  options.extra_trust_pem = std::string(qel::deployment::kTestTrustCertPem);
  auto updater = up::Updater::build(
      {{"endpoints", {"https://localhost/update.json"}}, {"pubkey", base64(read_file(argv[3]))}},
      options);
  if (!updater) {
    std::fprintf(stderr, "%s\n", updater.error().c_str());
    return 1;
  }
  up::UpdateDescriptor update;
  update.version = "1.0.0";
  update.download_url = argv[1];
  update.signature = base64(read_file(argv[4]));
  const double size_mb = static_cast<double>(std::filesystem::file_size(argv[2])) / 1e6;

  const std::filesystem::path work = std::filesystem::temp_directory_path() / "qel-memory-bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const auto staged = work / "pending-update-1.0.0.exe";

  const auto part = [](const char* name, const auto& run) {
    reset_peak();
    const long idle = status_kib("VmRSS");
    const auto done = run();
    const long peak = status_kib("VmHWM");
    if (!done) {
      std::fprintf(stderr, "%s failed: %s\n", name, done.error().c_str());
      std::exit(1);
    }
    std::printf("  %-34s idle %7.1f MiB  peak %7.1f MiB  above idle %6.1f MiB\n", name,
                static_cast<double>(idle) / 1024, static_cast<double>(peak) / 1024,
                static_cast<double>(peak - idle) / 1024);
    return peak - idle;
  };
  std::printf("update of %.0f MB\n", size_mb);
  const long download = part("download + verify (update worker)",
                             [&] { return updater->download_to(update, staged); });
  const auto copy = work / "copy";
  const long launch = part("copy + verify (launch step)", [&]() -> qel::runtime::Result<> {
    if (auto copied = qel::runtime::copy_to_new_file(staged, copy, std::uint64_t{2} << 30U);
        !copied) {
      return copied;
    }
    return updater->verify_file(update, copy);
  });
  std::filesystem::remove_all(work);
  const long worst = std::max(download, launch);
  constexpr long kLimitKiB = 32L * 1024;
  std::printf("largest peak above idle: %.1f MiB (%s 32 MiB)\n", static_cast<double>(worst) / 1024,
              worst < kLimitKiB ? "under" : "NOT under");
  return worst < kLimitKiB ? 0 : 1;
}
