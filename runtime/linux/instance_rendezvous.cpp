// The rendezvous of the single-instance guard on Linux, on the socket of instance_socket.hpp.
// The launcher may already have claimed the socket before loading the rest of the program; the
// running instance then takes over the listening socket it passed on.
#include "runtime/launch/instance_rendezvous.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/linux/instance_socket.hpp"

namespace qel::runtime {
namespace {

using instance::Fd;

class SocketPeer final : public HandOverPeer {
 public:
  explicit SocketPeer(Fd peer) : peer_(std::move(peer)) {}
  void acknowledge() override { (void)instance::acknowledge(peer_.get()); }

 private:
  Fd peer_;
};

class SocketListener final : public HandOverListener {
 public:
  SocketListener(Fd socket, Fd wake_read, Fd wake_write, std::filesystem::path path)
      : socket_(std::move(socket)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        path_(std::move(path)) {
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0) {
      inode_ = info.st_ino;
    }
  }

  ~SocketListener() override {
    // Remove the socket only while it is still the one this instance bound.
    struct stat info {};
    if (!path_.empty() && ::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) {
      ::unlink(path_.c_str());
    }
  }

  std::optional<ReceivedHandOver> next() override {
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::nullopt;
      }
      if (fds[1].revents != 0) {
        return std::nullopt;
      }
      if ((fds[0].revents & POLLIN) == 0) {
        continue;
      }
      Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        continue;
      }
      // A refused record (another user, malformed, oversized, stalled) drops the connection
      // unacknowledged; the instance serves on.
      auto record = instance::receive_hand_over(peer.get());
      if (!record) {
        continue;
      }
      return ReceivedHandOver{std::move(*record), std::make_unique<SocketPeer>(std::move(peer))};
    }
  }

  void stop() override {
    const char byte = 0;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  Fd socket_;
  Fd wake_read_;
  Fd wake_write_;
  std::filesystem::path path_;
  ino_t inode_ = 0;
};

class SocketInstance final : public RunningInstance {
 public:
  explicit SocketInstance(Fd connected) : connected_(std::move(connected)) {}
  Result<> hand_over(const HandOver& record) override {
    return instance::hand_over(connected_.get(), record);
  }

 private:
  Fd connected_;
};

}  // namespace

Result<InstanceClaim> claim_instance(std::string_view identifier) {
  auto place = instance::rendezvous(identifier);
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
      return InstanceClaim{nullptr,
                           std::make_unique<SocketInstance>(std::move(claimed->connected))};
    }
    listening = std::move(claimed->listening);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail(std::string("cannot create the single-instance wake pipe: ") +
                std::strerror(errno));
  }
  return InstanceClaim{std::make_unique<SocketListener>(std::move(listening), Fd(wake[0]),
                                                        Fd(wake[1]), place->socket),
                       nullptr};
}

void end_process_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace qel::runtime
