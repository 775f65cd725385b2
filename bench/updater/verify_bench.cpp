// Times the updater's installer verification against the hashing floor (b2sum) and the
// minisign tool on the same file, alternating runs so they share the machine's state.
//
//   qel-bench-updater-verify <file> <minisign public key file> <signature file> [runs]
//
// "ours, verify" verifies bytes already in memory; "ours, read + verify" verifies the file as
// a download and the launch step do, reading it in pieces, like the two tools read it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sodium.h>

#include "runtime/updater/updater.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

using Clock = std::chrono::steady_clock;

// The whole file in one read, as a tool reading into memory would.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs a program with its output discarded; true when it exits with status 0.
bool run_quietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

double seconds(const std::function<bool()>& work) {
  const auto start = Clock::now();
  if (!work()) {
    std::fprintf(stderr, "a measured step failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <file> <public key file> <signature file> [runs]\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const std::string pubkey_file = argv[2];
  const std::string signature_file = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

  qel::runtime::updater::UpdaterOptions options;
  options.current_version = "0.1.24";
  options.product = "app.qel.bench";  // run.sh signs the release comment of 1.0.0
  auto updater =
      qel::runtime::updater::Updater::build({{"endpoints", {"https://localhost/update.json"}},
                                             {"pubkey", base64(read_file(pubkey_file))}},
                                            options);
  if (!updater) {
    std::fprintf(stderr, "%s\n", updater.error().c_str());
    return 1;
  }
  qel::runtime::updater::UpdateDescriptor update;
  update.version = "1.0.0";
  update.signature = base64(read_file(signature_file));

  std::string in_memory = read_file(file);
  const auto verify_file = [&] { return updater->verify_file(update, file).has_value(); };
  const auto verify_memory = [&] {
    const auto* data = reinterpret_cast<const std::uint8_t*>(in_memory.data());
    return updater->verify(update, {data, in_memory.size()}).has_value();
  };
  const auto b2sum = [&] { return run_quietly({"b2sum", file}); };
  const auto minisign = [&] {
    return run_quietly(
        {"minisign", "-V", "-q", "-p", pubkey_file, "-x", signature_file, "-m", file});
  };

  // One unrecorded round warms the page cache and the programs.
  (void)seconds(b2sum);
  (void)seconds(minisign);
  (void)seconds(verify_file);
  std::vector<double> t_b2sum;
  std::vector<double> t_minisign;
  std::vector<double> t_file;
  std::vector<double> t_memory;
  for (int i = 0; i < runs; ++i) {
    t_b2sum.push_back(seconds(b2sum));
    t_minisign.push_back(seconds(minisign));
    t_file.push_back(seconds(verify_file));
    t_memory.push_back(seconds(verify_memory));
  }

  const double mb = static_cast<double>(in_memory.size()) / 1e6;
  const auto line = [&](const char* name, double s) {
    std::printf("  %-24s %8.3f s  %8.1f MB/s\n", name, s, mb / s);
  };
  std::printf("verification of %.0f MB, median of %d runs\n", mb, runs);
  line("b2sum (hashing floor)", median(t_b2sum));
  line("minisign -V", median(t_minisign));
  line("ours, verify", median(t_memory));
  line("ours, read + verify", median(t_file));
  std::printf("ours / b2sum:     %.2fx (verify), %.2fx (read + verify)\n",
              median(t_b2sum) / median(t_memory), median(t_b2sum) / median(t_file));
  std::printf("ours / minisign:  %.2fx (verify), %.2fx (read + verify)\n",
              median(t_minisign) / median(t_memory), median(t_minisign) / median(t_file));
  return 0;
}
