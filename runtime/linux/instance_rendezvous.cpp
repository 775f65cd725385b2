// The rendezvous of the single-instance guard on Linux, on the socket of instance_socket.hpp.
// The launcher may already have claimed the socket before loading the rest of the program; the
// running instance then takes over the listening socket it passed on.
#include "runtime/launch/instance_rendezvous.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "runtime/launch/hand_over_reader.hpp"
#include "runtime/linux/instance_socket.hpp"

namespace qel::runtime {
namespace {

using instance::Fd;

// True when the peer process runs as this user, by the kernel's record of it.
bool is_this_user(int peer) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

class SocketPeer final : public HandOverPeer {
 public:
  explicit SocketPeer(Fd peer) : peer_(std::move(peer)) {}
  void acknowledge() override { (void)instance::acknowledge(peer_.get()); }

 private:
  Fd peer_;
};

// The running instance's end. Later launches are served side by side, each with one deadline
// for its whole record, so that a peer that stays silent or sends a byte at a time delays no
// real launch by more than that deadline. When the process has no descriptor left, a spare one
// is given up to take the next launch; when even that fails, accepting pauses briefly rather
// than spinning on a socket that stays readable.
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
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags >= 0) {
      (void)::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
    }
    reopen_spare();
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
      if (!ready_.empty()) {
        ReceivedHandOver received = std::move(ready_.front());
        ready_.pop_front();
        return received;
      }
      // What has arrived is taken before deadlines are judged: a record that came in time is
      // not lost to a moment this instance spent elsewhere (acknowledging a launch, or simply
      // not being scheduled).
      const auto now = Clock::now();
      std::erase_if(pending_,
                    [this, now](Pending& p) { return !read_from(p) || p.deadline <= now; });
      if (!ready_.empty()) {
        continue;
      }
      if (!spare_) {
        reopen_spare();
      }
      const bool accepting = now >= accept_paused_until_;
      std::vector<pollfd> fds;
      fds.reserve(pending_.size() + 2);
      fds.push_back({wake_read_.get(), POLLIN, 0});
      fds.push_back({accepting ? socket_.get() : -1, POLLIN, 0});
      for (const Pending& p : pending_) {
        fds.push_back({p.fd.get(), POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), timeout_ms(now, accepting)) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::nullopt;
      }
      if (fds[0].revents != 0) {
        return std::nullopt;
      }
      // Peers first, by index into the list as it was polled; accepting may drop the oldest.
      std::vector<std::size_t> finished;
      for (std::size_t k = 0; k < pending_.size(); ++k) {
        if (fds[k + 2].revents != 0 && !read_from(pending_[k])) {
          finished.push_back(k);
        }
      }
      for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(*it));
      }
      if (accepting && (fds[1].revents & POLLIN) != 0) {
        accept_one();
      } else if (accepting && fds[1].revents != 0) {
        accept_paused_until_ = Clock::now() + kAcceptPause;
      }
    }
  }

  void stop() override {
    const char byte = 0;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  // How long a later launch has to send its whole record once it is accepted.
  static constexpr auto kRecordDeadline = std::chrono::seconds(3);
  // How many later launches are read at once; a new one beyond it drops the oldest.
  static constexpr std::size_t kMaxPending = 16;
  // How long accepting pauses when no descriptor can be had.
  static constexpr auto kAcceptPause = std::chrono::milliseconds(200);

  struct Pending {
    Fd fd;
    HandOverReader reader;
    Clock::time_point deadline;
  };

  int timeout_ms(Clock::time_point now, bool accepting) const {
    std::optional<Clock::time_point> wake;
    for (const Pending& p : pending_) {
      wake = wake ? std::min(*wake, p.deadline) : p.deadline;
    }
    if (!accepting) {
      wake = wake ? std::min(*wake, accept_paused_until_) : accept_paused_until_;
    }
    if (!wake) {
      return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  void reopen_spare() { spare_ = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

  void accept_one() {
    Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer && (errno == EMFILE || errno == ENFILE) && spare_) {
      spare_.reset();
      peer = Fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    }
    if (!peer) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        accept_paused_until_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    if (!is_this_user(peer.get())) {
      return;
    }
    if (pending_.size() >= kMaxPending) {
      pending_.erase(pending_.begin());
    }
    pending_.push_back(Pending{std::move(peer), HandOverReader(), Clock::now() + kRecordDeadline});
    // A launch sends its record as soon as it connects: it is usually there already.
    if (!read_from(pending_.back())) {
      pending_.pop_back();
    }
  }

  // Reads what the peer has sent; false when the peer is done with (its record taken, or
  // refused: closed, malformed, oversized).
  bool read_from(Pending& p) {
    char buffer[16384];
    for (;;) {
      const std::size_t want = std::min(sizeof buffer, std::max<std::size_t>(p.reader.wanted(), 1));
      const ssize_t n = ::recv(p.fd.get(), buffer, want, 0);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (n == 0) {
        return false;
      }
      switch (p.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        case HandOverReader::State::kReading:
          continue;
        case HandOverReader::State::kRefused:
          return false;
        case HandOverReader::State::kComplete:
          if (auto record = p.reader.record()) {
            ready_.push_back(ReceivedHandOver{std::move(*record),
                                              std::make_unique<SocketPeer>(std::move(p.fd))});
          }
          return false;
      }
    }
  }

  Fd socket_;
  Fd wake_read_;
  Fd wake_write_;
  Fd spare_;
  std::filesystem::path path_;
  ino_t inode_ = 0;
  std::vector<Pending> pending_;
  std::deque<ReceivedHandOver> ready_;
  Clock::time_point accept_paused_until_{};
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
