// The rendezvous of the single-instance guard on Linux: a Unix-domain stream socket in the
// user's runtime folder, named after the application identifier. Binding it decides which
// launch runs; a lock file beside it serialises the check, so that a stale socket left by a
// crashed instance is replaced by exactly one launch.
//
// Nothing here needs more than the C library, so that a later launch can find the running
// instance and hand over before anything else of the program is loaded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/base/result.hpp"
#include "runtime/launch/hand_over.hpp"

namespace qel::runtime::instance {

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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Rendezvous {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// The folder of the rendezvous: $XDG_RUNTIME_DIR when it is an absolute, private folder of
// this user, else a private (0700) folder of this user in the temporary folder
// ("<identifier>-<uid>"), else, when another user holds that name, the private folder
// ".cache/<identifier>-instance" in this user's home, which no other user can create first.
Result<std::filesystem::path> instance_dir(std::string_view identifier);

// The socket and lock paths for the application identifier.
Result<Rendezvous> rendezvous(std::string_view identifier);

// Either a listening socket (this process is the running instance) or a connection to the
// running instance.
struct Claim {
  Fd listening;
  Fd connected;
};

Result<Claim> claim(const Rendezvous& place);

// Sends the hand-over over a connection to the running instance and waits for its
// acknowledgement. Fails without it.
Result<> hand_over(int connected, const HandOver& hand_over);

// The running instance's side: one hand-over from a peer of this user, or an error (a
// malformed or oversized record, another user, a peer that stalls). Acknowledged only when
// it was taken.
Result<HandOver> receive_hand_over(int peer);
Result<> acknowledge(int peer);

// The variable that names a listening socket a launcher passes on to the program it starts.
inline constexpr const char* kInheritedSocketVariable = "QEL_INSTANCE_SOCKET_FD";

// Lets the listening socket survive exec and names it in the environment.
Result<> pass_on(const Fd& listening);

// The listening socket passed on by a launcher, when the variable names one that is bound to
// the rendezvous' socket path; else nothing. The variable is removed either way, so that
// programs started later never see it.
Fd take_inherited(const Rendezvous& place);

}  // namespace qel::runtime::instance
