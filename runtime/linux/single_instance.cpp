// The single-instance guard on Linux: a Unix-domain stream socket in the user's runtime
// folder. Binding it decides which launch runs; a lock file serialises the check so that a
// stale socket left by a crashed instance is replaced by exactly one launch.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/single_instance.hpp"

namespace qel::runtime {
namespace {

constexpr int kIoTimeoutMs = 5000;
constexpr char kAck = 'A';

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void put_u32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Waits for the descriptor to become ready for `events`, at most kIoTimeoutMs.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, kIoTimeoutMs);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n > 0;
  }
}

Result<> send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT)) {
      return fail("the running instance does not take the hand-over");
    }
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return fail(errno_text("cannot hand over to the running instance"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> receive_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN)) {
      return fail("timed out");
    }
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return fail(errno_text("receive"));
    }
    if (n == 0) {
      return fail("the peer closed the connection");
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return fail("the single-instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Either a listening socket (this process runs) or a connection to the running instance.
struct Claim {
  Fd listening;
  Fd connected;
};

Result<Claim> claim(const std::filesystem::path& socket_path,
                    const std::filesystem::path& lock_path) {
  auto address = socket_address(socket_path);
  if (!address) {
    return fail(address.error());
  }
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return fail(errno_text("cannot open " + lock_path.string()));
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return fail(errno_text("cannot lock " + lock_path.string()));
    }
  }
  // Under the lock: the socket is either live (someone listens), stale, or absent.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
      return fail(errno_text("cannot create the single-instance socket"));
    }
    if (::bind(fd.get(), as_sockaddr(*address), sizeof *address) == 0) {
      if (::listen(fd.get(), SOMAXCONN) != 0) {
        const std::string error = errno_text("cannot listen on " + socket_path.string());
        ::unlink(socket_path.c_str());
        return fail(error);
      }
      return Claim{std::move(fd), Fd{}};
    }
    if (errno != EADDRINUSE) {
      return fail(errno_text("cannot bind " + socket_path.string()));
    }
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) {
      return fail(errno_text("cannot create the single-instance socket"));
    }
    if (::connect(peer.get(), as_sockaddr(*address), sizeof *address) == 0) {
      return Claim{Fd{}, std::move(peer)};
    }
    if (errno != ECONNREFUSED && errno != ENOENT) {
      return fail(errno_text("cannot reach the running instance at " + socket_path.string()));
    }
    // Nobody listens: the instance that bound it has ended. Take its place.
    ::unlink(socket_path.c_str());
  }
  return fail("cannot claim " + socket_path.string());
}

}  // namespace

Result<std::filesystem::path> single_instance_dir(std::string_view identifier) {
  const uid_t uid = ::getuid();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
        (info.st_mode & 077) == 0) {
      return std::filesystem::path(runtime);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  dir /= std::string(identifier) + "-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("cannot create " + dir.string()));
  }
  // An existing folder is used only when it is this user's own and private.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return fail(errno_text("cannot inspect " + dir.string()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    return fail(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

struct SingleInstanceGuard::Listener {
  Fd socket;
  Fd wake_read;
  Fd wake_write;
  std::filesystem::path path;
  ino_t inode = 0;
  std::thread thread;

  void serve(App& app, const SecondInstanceCallback& callback) {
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
      auto hand_over = receive(peer.get());
      if (!hand_over) {
        continue;
      }
      app.post([&app, callback, received = std::move(*hand_over)] {
        callback(app, received.arguments, received.working_directory);
      });
      (void)send_all(peer.get(), std::string_view(&kAck, 1));
    }
  }

  // One hand-over from a peer of this user, or an error (the connection is then dropped).
  static Result<HandOver> receive(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::getuid()) {
      return fail("the peer is not this user");
    }
    std::uint32_t length = 0;
    if (auto got = receive_exact(fd, reinterpret_cast<char*>(&length), sizeof length); !got) {
      return fail(got.error());
    }
    if (length > kMaxHandOverBytes) {
      return fail("the hand-over record is too large");
    }
    std::string record(length, '\0');
    if (auto got = receive_exact(fd, record.data(), record.size()); !got) {
      return fail(got.error());
    }
    return decode_hand_over(record);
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
  const std::string& identifier = app.config().identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos) {
    return fail("the application identifier cannot name the single-instance socket");
  }
  auto dir = single_instance_dir(identifier);
  if (!dir) {
    return fail(dir.error());
  }
  const auto socket_path = *dir / (identifier + ".sock");
  auto claimed = claim(socket_path, *dir / (identifier + ".lock"));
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
    const std::string record = encode_hand_over(hand_over);
    if (record.size() > kMaxHandOverBytes) {
      return fail("the argument list is too large to hand over");
    }
    std::string framed;
    put_u32(framed, static_cast<std::uint32_t>(record.size()));
    framed += record;
    const int fd = claimed->connected.get();
    if (auto sent = send_all(fd, framed); !sent) {
      return fail(sent.error());
    }
    char ack = 0;
    if (auto got = receive_exact(fd, &ack, 1); !got || ack != kAck) {
      return fail("the running instance did not acknowledge the hand-over");
    }
    std::fflush(nullptr);
    std::_Exit(0);
  }

  auto listener = std::make_unique<Listener>();
  listener->socket = std::move(claimed->listening);
  listener->path = socket_path;
  struct stat info {};
  if (::lstat(socket_path.c_str(), &info) == 0) {
    listener->inode = info.st_ino;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail(errno_text("cannot create the single-instance wake pipe"));
  }
  listener->wake_read.reset(wake[0]);
  listener->wake_write.reset(wake[1]);
  Listener* raw = listener.get();
  listener->thread = std::thread([raw, &app, callback = callback_] { raw->serve(app, callback); });
  listener_ = std::move(listener);
  return {};
}

}  // namespace qel::runtime
