// qel-windows-probe: drives the Windows adapters as the shell does, one job per launch. It
// carries the executable resources of qel Desktop and is a GUI-subsystem program like it.
//
//   folders            prints the roaming and local application-data folders and the cache
//   register SCHEME    registers the scheme for this executable
//   open URL           opens the address with the system's handler
//   proxy URL          prints the updater's proxy choice for the address, as its failure line
//                      would tell it
//   install FILE       starts FILE as an update installer, as the updater does: from a
//                      private copy, with the passive switches and this launch's arguments;
//                      the process then ends with status 0
//   send-raw CASE      connects to the running instance's hand-over pipe as a broken launch
//                      would, and sends an "oversized" or a "malformed" record; prints
//                      "answered" when the running instance acknowledges it, else "dropped"
//   hold-idle N        connects N times to the hand-over pipe and sends nothing or part of a
//                      record, plus one connection that sends a byte of a record every half
//                      second; prints "holding" and keeps them for a minute
//   (anything else)    a shell start: the single-instance guard. The running instance prints
//                      "ready", then one JSON line per later launch ({"cwd", "args"}), and
//                      ends after QEL_PROBE_HAND_OVERS of them (default 1). A later launch
//                      hands over and ends with status 0.
//
// The identifier is the deployment's. Errors go to standard error with status 1.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel/deployment.hpp"
#include "runtime/app/app.hpp"
#include "runtime/launch/single_instance.hpp"
#include "runtime/os/opener.hpp"
#include "runtime/os/paths.hpp"
#include "runtime/os/private_files.hpp"
#include "runtime/os/process_args.hpp"
#include "runtime/updater/install_mode.hpp"
#include "runtime/updater/installer.hpp"
#include "runtime/updater/proxy_route.hpp"
#include "runtime/updater/system_proxy.hpp"
#include "runtime/windows/handle.hpp"
#include "runtime/windows/identity.hpp"
#include "runtime/windows/instance_names.hpp"
#include "runtime/windows/overlapped_io.hpp"
#include "runtime/windows/scheme_registry.hpp"
#include "runtime/windows/text.hpp"
#include "tests/windows/support/loop_backend.hpp"

namespace {

using namespace qel::runtime;

const std::string kIdentifier(qel::deployment::kAppIdentifier);

int failed(const std::string& error) {
  std::cerr << error << std::endl;
  return 1;
}

std::string utf8_path(const std::filesystem::path& path) {
  return windows::to_utf8(path.native()).value_or("(not UTF-16)");
}

int print_folders() {
  for (auto folder : {paths::roaming_data_dir(kIdentifier), paths::local_data_dir(kIdentifier),
                      paths::cache_dir(kIdentifier)}) {
    if (!folder) {
      return failed(folder.error());
    }
    std::cout << utf8_path(*folder) << "\n";
  }
  return 0;
}

int register_scheme(const std::string& scheme) {
  auto done = windows::make_registry_scheme_registry(kIdentifier)->register_scheme(scheme);
  return done ? 0 : failed(done.error());
}

int open_url(const std::string& url) {
  auto done = make_system_opener()->open_url(url);
  return done ? 0 : failed(done.error());
}

int install(const std::string& installer) {
  const std::filesystem::path source(windows::to_wide(installer).value_or(L""));
  auto folder = updater::create_private_installer_folder();
  if (!folder) {
    return failed(folder.error());
  }
  const auto partial = *folder / L".partial";
  if (auto copied = copy_to_new_file(source, partial, std::uint64_t{2} << 30U); !copied) {
    updater::discard_private_installer(partial);
    return failed(copied.error());
  }
  auto file = updater::put_installer_in_place(partial, "qel-0.1.25-setup.exe");
  if (!file) {
    updater::discard_private_installer(partial);
    return failed(file.error());
  }
  const auto arguments =
      updater::installer_arguments(updater::InstallMode::kPassive, updater::own_arguments());
  if (auto started = updater::start_installer(*file, arguments); !started) {
    updater::discard_private_installer(*file);
    return failed(started.error());
  }
  updater::end_process_for_install();
}

int send_raw(const std::string& kind) {
  auto self = windows::current_identity();
  if (!self) {
    return failed(self.error());
  }
  auto names = windows::instance_names(kIdentifier, *self);
  if (!names) {
    return failed(names.error());
  }
  const windows::Handle pipe(CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!pipe) {
    return failed(windows::last_error_text("cannot reach the running instance"));
  }
  std::string record;
  const auto put_u32 = [&record](std::uint32_t value) {
    record.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  if (kind == "oversized") {
    put_u32(static_cast<std::uint32_t>(kMaxHandOverBytes + 1));
  } else if (kind == "malformed") {
    put_u32(8);
    record += "garbage!";
  } else {
    return failed("unknown case " + kind);
  }
  if (auto sent = windows::write_all(pipe.get(), record.data(), record.size(), 5000, nullptr);
      !sent) {
    return failed(sent.error());
  }
  char ack = 0;
  const bool answered = windows::read_exact(pipe.get(), &ack, 1, 3000, nullptr).has_value();
  std::cout << (answered ? "answered" : "dropped") << std::endl;
  return 0;
}

int hold_idle(int count) {
  auto self = windows::current_identity();
  if (!self) {
    return failed(self.error());
  }
  auto names = windows::instance_names(kIdentifier, *self);
  if (!names) {
    return failed(names.error());
  }
  const auto connect = [&names] {
    return windows::Handle(CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  };
  std::string length(4, '\0');
  const std::uint32_t size = 1U << 20U;
  std::memcpy(length.data(), &size, sizeof size);
  std::vector<windows::Handle> held;
  for (int k = 0; k < count; ++k) {
    windows::Handle pipe = connect();
    if (!pipe) {
      WaitNamedPipeW(names->pipe.c_str(), 2000);
      continue;
    }
    if (k % 3 == 1) {
      (void)windows::write_all(pipe.get(), length.data(), 2, 2000, nullptr);
    } else if (k % 3 == 2) {
      (void)windows::write_all(pipe.get(), (length + "part").data(), 8, 2000, nullptr);
    }
    held.push_back(std::move(pipe));
  }
  windows::Handle dripping = connect();
  std::cout << "holding " << held.size() << std::endl;
  const std::string bytes = length + std::string(120, 'x');
  for (const char byte : bytes) {
    if (!dripping || !windows::write_all(dripping.get(), &byte, 1, 2000, nullptr)) {
      Sleep(60'000);
      break;
    }
    Sleep(500);
  }
  return 0;
}

int run_guarded() {
  const char* wanted = std::getenv("QEL_PROBE_HAND_OVERS");
  const int hand_overs = wanted != nullptr ? std::atoi(wanted) : 1;
  Config config;
  config.identifier = kIdentifier;
  // No page ever calls this program's bridge: it grants nothing.
  config.access_control = {{"application", nlohmann::json::object()},
                           {"capability", nlohmann::json::object()}};
  Builder builder;
  builder.component(std::make_unique<SingleInstanceGuard>(
      // The guard may copy the callback; the count is shared by every copy.
      [hand_overs, received = std::make_shared<int>(0)](
          App& app, const std::vector<std::string>& arguments, const std::string& cwd) {
        std::cout << nlohmann::json{{"cwd", cwd}, {"args", arguments}}.dump() << std::endl;
        if (++*received >= hand_overs) {
          app.exit();
        }
      },
      process_arguments));
  builder.setup([](App&) -> Result<> {
    std::cout << "ready" << std::endl;
    return {};
  });
  auto app = builder.build(config, std::make_unique<qel::test::LoopBackend>());
  if (!app) {
    return failed("build failed: " + app.error());
  }
  auto ran = (*app)->run();
  return ran ? 0 : failed(ran.error());
}

}  // namespace

int main() {
  auto arguments = process_arguments();
  if (!arguments) {
    return failed(arguments.error());
  }
  const std::vector<std::string>& a = *arguments;
  const std::string command = a.size() > 1 ? a[1] : "";
  if (command == "folders" && a.size() == 2) {
    return print_folders();
  }
  if (command == "register" && a.size() == 3) {
    return register_scheme(a[2]);
  }
  if (command == "open" && a.size() == 3) {
    return open_url(a[2]);
  }
  if (command == "proxy" && a.size() == 3) {
    std::cout << qel::runtime::updater::describe(qel::runtime::updater::system_proxy_choice(a[2]))
              << std::endl;
    return 0;
  }
  if (command == "send-raw" && a.size() == 3) {
    return send_raw(a[2]);
  }
  if (command == "hold-idle" && a.size() == 3) {
    return hold_idle(std::atoi(a[2].c_str()));
  }
  if (command == "install" && a.size() >= 3) {
    return install(a[2]);
  }
  return run_guarded();
}
