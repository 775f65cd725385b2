// The single-instance guard on Linux, on the rendezvous socket of instance_socket.hpp. The
// launcher may already have claimed the socket before loading the rest of the program; the
// guard then takes over the listening socket it passed on.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "runtime/app/app.hpp"
#include "runtime/linux/instance_socket.hpp"
#include "runtime/launch/single_instance.hpp"

namespace qel::runtime {

using instance::Fd;

struct SingleInstanceGuard::Listener {
  Fd socket;
  Fd wake_read;
  Fd wake_write;
  std::filesystem::path path;
  ino_t inode = 0;
  std::thread thread;

  void serve(App& app, const SecondInstanceCallback& callback) const {
    for (;;) {
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (fds[1].revents != 0) {
        return;
      }
      if ((fds[0].revents & POLLIN) == 0) {
        continue;
      }
      Fd peer(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        continue;
      }
      // A refused record (another user, malformed, oversized, stalled) drops the connection
      // unacknowledged; the instance serves on.
      auto hand_over = instance::receive_hand_over(peer.get());
      if (!hand_over) {
        continue;
      }
      app.post([&app, callback, received = std::move(*hand_over)] {
        callback(app, received.arguments, received.working_directory);
      });
      (void)instance::acknowledge(peer.get());
    }
  }

  ~Listener() {
    if (thread.joinable()) {
      const char byte = 0;
      while (::write(wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    // Remove the socket only while it is still the one this instance bound.
    struct stat info {};
    if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && info.st_ino == inode) {
      ::unlink(path.c_str());
    }
  }
};

SingleInstanceGuard::SingleInstanceGuard(SecondInstanceCallback callback, ArgumentSource arguments)
    : callback_(std::move(callback)), arguments_(std::move(arguments)) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

Result<> SingleInstanceGuard::initialize(App& app) {
  auto place = instance::rendezvous(app.config().identifier);
  if (!place) {
    return fail(place.error());
  }
  Fd listening = instance::take_inherited(*place);
  if (!listening) {
    auto claimed = instance::claim(*place);
    if (!claimed) {
      return fail(claimed.error());
    }
    if (claimed->connected) {
      HandOver hand_over;
      std::error_code error;
      hand_over.working_directory = std::filesystem::current_path(error).string();
      if (arguments_) {
        auto arguments = arguments_();
        if (!arguments) {
          return fail(arguments.error());
        }
        hand_over.arguments = std::move(*arguments);
      }
      if (auto handed = instance::hand_over(claimed->connected.get(), hand_over); !handed) {
        return handed;
      }
      // Ends here and now, before any window exists; no other code of this process runs.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    listening = std::move(claimed->listening);
  }

  auto listener = std::make_unique<Listener>();
  listener->socket = std::move(listening);
  listener->path = place->socket;
  struct stat info {};
  if (::lstat(place->socket.c_str(), &info) == 0) {
    listener->inode = info.st_ino;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail(std::string("cannot create the single-instance wake pipe: ") +
                std::strerror(errno));
  }
  listener->wake_read.reset(wake[0]);
  listener->wake_write.reset(wake[1]);
  const Listener* raw = listener.get();
  listener->thread = std::thread([raw, &app, callback = callback_] { raw->serve(app, callback); });
  listener_ = std::move(listener);
  return {};
}

}  // namespace qel::runtime
