#include "runtime/linux/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace qel::runtime::instance {
namespace {

// How long the running instance waits for each part of a hand-over before it drops the peer.
constexpr int kReceiveTimeoutMs = 5000;
// How long a later launch waits to hand over. The running instance may still be loading its
// engine when the launch arrives (the socket listens from the launcher's first moment), so
// this is generous; it only matters when that instance hangs.
constexpr int kSendTimeoutMs = 30000;
constexpr char kAck = 'A';

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Waits for the descriptor to become ready for `events`, at most `timeout_ms`.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n > 0;
  }
}

Result<> send_all(int fd, std::string_view data, int timeout_ms) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, timeout_ms)) {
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

Result<> receive_exact(int fd, char* out, std::size_t size, int timeout_ms) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, timeout_ms)) {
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

bool private_dir_of(const struct stat& info, uid_t uid) {
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

namespace {

// Creates `dir` (0700) unless it exists, and answers it when it is a private folder of `uid`.
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("cannot create " + dir.string()));
  }
  // An existing folder is used only when it is this user's own and private.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return fail(errno_text("cannot inspect " + dir.string()));
  }
  if (!private_dir_of(info, uid)) {
    return fail(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

// The user's home folder: $HOME when it is a folder of this user (su keeps the HOME of the
// user who called it), else the one of the password database.
std::optional<std::filesystem::path> home_of(uid_t uid) {
  const auto owned = [uid](const char* path) {
    struct stat info {};
    return path != nullptr && path[0] == '/' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == uid;
  };
  if (const char* home = std::getenv("HOME"); owned(home)) {
    return std::filesystem::path(home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      owned(found->pw_dir)) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// Whether the rendezvous' socket fits a socket address in `dir`.
bool socket_fits(const std::filesystem::path& dir, std::string_view identifier) {
  return dir.native().size() + 1 + identifier.size() + std::string_view(".sock").size() <
         sizeof(sockaddr_un::sun_path);
}

}  // namespace

Result<std::filesystem::path> instance_dir(std::string_view identifier) {
  const uid_t uid = ::getuid();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && private_dir_of(info, uid)) {
      return std::filesystem::path(runtime);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path shared = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  shared /= std::string(identifier) + "-" + std::to_string(uid);
  auto in_shared = private_folder(shared, uid);
  if (in_shared) {
    return in_shared;
  }
  // The name in the shared folder is predictable: another user may have taken it. A folder
  // in this user's home is one nobody else can create.
  if (const auto home = home_of(uid)) {
    const std::filesystem::path cache = *home / ".cache";
    const std::filesystem::path own = cache / (std::string(identifier) + "-instance");
    if (socket_fits(own, identifier) && (::mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST)) {
      if (auto in_home = private_folder(own, uid)) {
        return in_home;
      }
    }
  }
  return in_shared;
}

Result<Rendezvous> rendezvous(std::string_view identifier) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos) {
    return fail("the application identifier cannot name the single-instance socket");
  }
  auto dir = instance_dir(identifier);
  if (!dir) {
    return fail(dir.error());
  }
  const std::string name(identifier);
  return Rendezvous{*dir / (name + ".sock"), *dir / (name + ".lock")};
}

Result<Claim> claim(const Rendezvous& place) {
  auto address = socket_address(place.socket);
  if (!address) {
    return fail(address.error());
  }
  Fd lock(::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return fail(errno_text("cannot open " + place.lock.string()));
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return fail(errno_text("cannot lock " + place.lock.string()));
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
        const std::string error = errno_text("cannot listen on " + place.socket.string());
        ::unlink(place.socket.c_str());
        return fail(error);
      }
      return Claim{std::move(fd), Fd{}};
    }
    if (errno != EADDRINUSE) {
      return fail(errno_text("cannot bind " + place.socket.string()));
    }
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) {
      return fail(errno_text("cannot create the single-instance socket"));
    }
    if (::connect(peer.get(), as_sockaddr(*address), sizeof *address) == 0) {
      return Claim{Fd{}, std::move(peer)};
    }
    if (errno != ECONNREFUSED && errno != ENOENT) {
      return fail(errno_text("cannot reach the running instance at " + place.socket.string()));
    }
    // Nobody listens: the instance that bound it has ended. Take its place.
    ::unlink(place.socket.c_str());
  }
  return fail("cannot claim " + place.socket.string());
}

Result<> hand_over(int connected, const HandOver& hand_over) {
  const auto framed = frame_hand_over(hand_over);
  if (!framed) {
    return fail(framed.error());
  }
  if (auto sent = send_all(connected, *framed, kSendTimeoutMs); !sent) {
    return fail(sent.error());
  }
  char ack = 0;
  if (auto got = receive_exact(connected, &ack, 1, kSendTimeoutMs); !got || ack != kAck) {
    return fail("the running instance did not acknowledge the hand-over");
  }
  return {};
}

Result<HandOver> receive_hand_over(int peer) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.uid != ::getuid()) {
    return fail("the peer is not this user");
  }
  std::uint32_t length = 0;
  if (auto got =
          receive_exact(peer, reinterpret_cast<char*>(&length), sizeof length, kReceiveTimeoutMs);
      !got) {
    return fail(got.error());
  }
  if (length > kMaxHandOverBytes) {
    return fail("the hand-over record is too large");
  }
  std::string record(length, '\0');
  if (auto got = receive_exact(peer, record.data(), record.size(), kReceiveTimeoutMs); !got) {
    return fail(got.error());
  }
  return decode_hand_over(record);
}

Result<> acknowledge(int peer) {
  return send_all(peer, std::string_view(&kAck, 1), kReceiveTimeoutMs);
}

Result<> pass_on(const Fd& listening) {
  const int flags = ::fcntl(listening.get(), F_GETFD);
  if (flags < 0 || ::fcntl(listening.get(), F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    return fail(errno_text("cannot pass on the single-instance socket"));
  }
  if (::setenv(kInheritedSocketVariable, std::to_string(listening.get()).c_str(), 1) != 0) {
    return fail(errno_text("cannot pass on the single-instance socket"));
  }
  return {};
}

Fd take_inherited(const Rendezvous& place) {
  const char* value = std::getenv(kInheritedSocketVariable);
  if (value == nullptr) {
    return {};
  }
  const std::string text(value);
  ::unsetenv(kInheritedSocketVariable);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc{} || end != text.data() + text.size() || fd < 0) {
    return {};
  }
  // Only a listening Unix stream socket bound to exactly this path is taken over; anything
  // else behind that number is left alone.
  int value_out = 0;
  socklen_t size = sizeof value_out;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value_out, &size) != 0 || value_out != AF_UNIX) {
    return {};
  }
  size = sizeof value_out;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value_out, &size) != 0 || value_out != SOCK_STREAM) {
    return {};
  }
  size = sizeof value_out;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value_out, &size) != 0 || value_out == 0) {
    return {};
  }
  sockaddr_un bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path)) {
    return {};
  }
  const std::size_t path_bytes = ::strnlen(
      bound.sun_path, std::min(sizeof bound.sun_path,
                               static_cast<std::size_t>(length) - offsetof(sockaddr_un, sun_path)));
  if (std::string_view(bound.sun_path, path_bytes) != place.socket.native()) {
    return {};
  }
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    return {};
  }
  return Fd(fd);
}

}  // namespace qel::runtime::instance
