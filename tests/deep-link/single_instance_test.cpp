// The single-instance guard with real processes: qel_guard_process builds only the guard and
// prints "ready" when it runs, then one JSON line per hand-over it receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/launch/single_instance.hpp"
#include "runtime/linux/instance_socket.hpp"

namespace {

using Args = std::vector<std::string>;

// A started guard process with its standard output on a pipe. Waits are bounded only so that
// a fault fails the test instead of hanging it.
class GuardProcess {
 public:
  // Forks. The child sends its standard output into the pipe, changes to cwd and runs the guard
  // with the extra arguments, so the guard's own process arguments are the program path followed
  // by extra. Both pipe ends are close-on-exec, and dup2 clears that flag on standard output, so
  // the guard inherits only standard output. Exit 126 means chdir failed and 127 means execv
  // failed.
  GuardProcess(const Args& extra, const std::filesystem::path& cwd) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (::chdir(cwd.c_str()) != 0) {
        ::_exit(126);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(QEL_GUARD_PROCESS));
      for (const auto& a : extra) {
        argv.push_back(const_cast<char*>(a.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(QEL_GUARD_PROCESS, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  GuardProcess(const GuardProcess&) = delete;
  GuardProcess& operator=(const GuardProcess&) = delete;
  // A process not yet reaped is killed and waited for, so no test leaves a running guard or an
  // unreaped child behind.
  ~GuardProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The next line of output, or nothing when the process ends (or never writes).
  std::optional<std::string> line() {
    // Lines already buffered are returned first, one per call. A poll timeout of 20 s, or a read
    // of zero at the end of the pipe, gives nothing.
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return text;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The exit status once the process has ended.
  int wait() {
    if (!status_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // A signal is reported as 128 plus its number, the way a shell does, so a SIGKILL gives 137
      // and is never confused with exit 0.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  // Set once the process has been reaped, so waitpid is never called twice for the same process
  // and the destructor skips the kill.
  std::optional<int> status_;
};

class SingleInstance : public ::testing::Test {
 protected:
  // XDG_RUNTIME_DIR gets mode 0700 and points at the test's own folder. The identifier is set in
  // the environment so every guard forked by the test uses the same socket.
  void SetUp() override {
    char pattern[] = "/tmp/qel-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::create_directories(root_ / "elsewhere");
    ::chmod((root_ / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("QEL_GUARD_IDENTIFIER", "com.qel.guard-test", 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The path the guard listens on: <XDG_RUNTIME_DIR>/<identifier>.sock.
  std::filesystem::path socket() const { return root_ / "run/com.qel.guard-test.sock"; }

  // The guard's arguments begin with its own program path, so it is put in front of the expected
  // list.
  static nlohmann::json hand_over(const std::filesystem::path& cwd, Args args) {
    args.insert(args.begin(), QEL_GUARD_PROCESS);
    return {{"cwd", cwd.string()}, {"args", args}};
  }

  std::filesystem::path root_;
};

// The second launch ends with 0 and never prints "ready". The running instance receives its
// arguments exactly, including the empty one, the one with a space and the quoted one, together
// with the second launch's own working folder.
TEST_F(SingleInstance, LaterLaunchHandsOverItsExactArgumentsAndEndsWithStatusZero) {
  GuardProcess first({}, root_);
  ASSERT_EQ(first.line(), "ready");

  const Args args{"qel://open/world/42", "two words", "", "--flag=\"x\""};
  GuardProcess second(args, root_ / "elsewhere");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.line(), std::nullopt);  // it never got as far as running

  const auto received = first.line();
  ASSERT_TRUE(received);
  EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_ / "elsewhere", args));
}

// A SIGKILL leaves the socket file behind. The next launch must still become the running instance
// and then take a later launch's link.
TEST_F(SingleInstance, SocketOfAKilledInstanceDoesNotBlockTheNextLaunch) {
  {
    GuardProcess crashed({}, root_);
    ASSERT_EQ(crashed.line(), "ready");
    crashed.kill_hard();
  }
  ASSERT_TRUE(std::filesystem::exists(socket()));

  GuardProcess next({}, root_);
  ASSERT_EQ(next.line(), "ready");
  GuardProcess later({"qel://after-crash"}, root_);
  EXPECT_EQ(later.wait(), 0);
  const auto received = next.line();
  ASSERT_TRUE(received);
  EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, {"qel://after-crash"}));
}

// Ten launches start at once. Each one's first line is either "ready" or nothing, so exactly one
// runs and the other nine hand over and exit with 0.
TEST_F(SingleInstance, TenSimultaneousLaunchesLeaveOneRunningInstance) {
  std::vector<std::unique_ptr<GuardProcess>> launches;
  launches.reserve(10);
  for (int i = 0; i < 10; ++i) {
    launches.push_back(std::make_unique<GuardProcess>(Args{"qel://n/" + std::to_string(i)}, root_));
  }
  // Nine hand over and end with 0; the one that keeps running hears from all nine.
  GuardProcess* running = nullptr;
  std::vector<std::string> handed_over;
  for (auto& launch : launches) {
    auto first_line = launch->line();
    if (first_line == "ready") {
      ASSERT_EQ(running, nullptr) << "two instances run";
      running = launch.get();
    } else {
      EXPECT_EQ(first_line, std::nullopt);
      EXPECT_EQ(launch->wait(), 0);
    }
  }
  ASSERT_NE(running, nullptr);
  for (int i = 0; i < 9; ++i) {
    const auto received = running->line();
    ASSERT_TRUE(received);
    // Element 1 is the link, because element 0 is the program path.
    handed_over.push_back(nlohmann::json::parse(*received)["args"][1]);
  }
  EXPECT_EQ(handed_over.size(), 9u);
}

// Runs only as root. A child switched to nobody connects to the running instance and sends a
// well-formed record. Exit codes: 2 for a failed identity switch, 3 for a failed connect, 4 if the
// record was acknowledged, 0 if it was refused.
TEST_F(SingleInstance, HandOverFromAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "switching to another user needs root";
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    GTEST_SKIP() << "no user 'nobody'";
  }
  GuardProcess first({}, root_);
  ASSERT_EQ(first.line(), "ready");
  // Open the way to the socket so that only the peer check stands between.
  ::chmod(root_.c_str(), 0755);
  ::chmod((root_ / "run").c_str(), 0755);
  ::chmod(socket().c_str(), 0777);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(3);
    }
    const std::string record =
        qel::runtime::encode_hand_over({"/", {"/usr/bin/qel-desktop", "qel://intruder"}});
    // The frame is a four-byte length in host byte order followed by the record, as framed also
    // builds.
    const auto length = static_cast<std::uint32_t>(record.size());
    (void)::send(fd, &length, sizeof length, MSG_NOSIGNAL);
    (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    char ack = 0;
    // Refused: the connection is closed (or reset) without an acknowledgement.
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 4 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The next hand-over of this user is the first thing the instance reports.
  ::chmod((root_ / "run").c_str(), 0700);
  GuardProcess same_user({"qel://friend"}, root_);
  EXPECT_EQ(same_user.wait(), 0);
  const auto received = first.line();
  ASSERT_TRUE(received);
  EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, {"qel://friend"}));
}

TEST_F(SingleInstance, ArgumentListOfOneAndAHalfMebibytesIsHandedOverWhole) {
  GuardProcess first({}, root_);
  ASSERT_EQ(first.line(), "ready");

  // Linux takes each argument up to 128 KiB; thirteen nearly that long make 1.5 MiB.
  Args args{"qel://open/world/long"};
  for (char c = 'a'; c < 'a' + 13; ++c) {
    args.push_back(std::string(120000, c));
  }
  GuardProcess second(args, root_);
  EXPECT_EQ(second.wait(), 0);
  const auto received = first.line();
  ASSERT_TRUE(received);
  // The whole list, about 1.5 MB of JSON, arrives as one hand-over line.
  EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, args));
}

// Connects to the running instance and sends the bytes; answers whether it acknowledged.
bool acknowledged(const std::filesystem::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  const bool answered = ::recv(fd, &ack, 1, 0) == 1;
  ::close(fd);
  return answered;
}

// Puts the length in front in host byte order, whatever the record really holds, so a frame can
// lie about its size.
std::string framed(std::uint32_t length, const std::string& record) {
  return std::string(reinterpret_cast<const char*>(&length), sizeof length) + record;
}

// Four frames must each be dropped without an acknowledgement: one whose length exceeds
// kMaxHandOverBytes, one that ends after ten bytes, one whose trailing bytes the decoder rejects,
// and an empty connection. Afterwards a real launch must still be handed over.
TEST_F(SingleInstance, MalformedOrOversizedRecordsAreDroppedAndTheInstanceServesOn) {
  GuardProcess first({}, root_);
  ASSERT_EQ(first.line(), "ready");

  const std::string good = qel::runtime::encode_hand_over({"/", {"qel-desktop", "qel://x"}});
  const std::pair<const char*, std::string> refused[] = {
      {"longer than any argument list", framed(qel::runtime::kMaxHandOverBytes + 1, "")},
      {"cut short", framed(static_cast<std::uint32_t>(good.size()), good.substr(0, 10))},
      {"a count its strings do not fill",
       framed(static_cast<std::uint32_t>(good.size() + 4), good + "\xff\xff\xff\xff")},
      {"no record at all", ""},
  };
  for (const auto& [what, bytes] : refused) {
    EXPECT_FALSE(acknowledged(socket(), bytes)) << what;
  }

  GuardProcess later({"qel://after-garbage"}, root_);
  EXPECT_EQ(later.wait(), 0);
  const auto received = first.line();
  ASSERT_TRUE(received);
  EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, {"qel://after-garbage"}));
}

// A connection to the running instance that sends what it is given and then nothing more.
int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST_F(SingleInstance, SilentAndDrippingPeersDoNotHoldUpALaunch) {
  GuardProcess first({}, root_);
  ASSERT_EQ(first.line(), "ready");

  // More silent peers than are read at once, and peers that stop part-way; before, each held
  // the listener for its own time-out, one after the other, and a real launch gave up.
  std::vector<int> idle;
  const std::string good = qel::runtime::encode_hand_over({"/", {"qel-desktop", "qel://x"}});
  // Of 24 connections, those with k % 3 == 0 send nothing, those with 1 send half a length, and
  // those with 2 send a full length but only five bytes of record. All stay open while the
  // launches run.
  for (int k = 0; k < 24; ++k) {
    const int fd = connect_to(socket());
    if (k % 3 == 1) {
      (void)::send(fd, good.data(), 2, MSG_NOSIGNAL);  // half a length
    } else if (k % 3 == 2) {
      const std::string part = framed(static_cast<std::uint32_t>(good.size()), good.substr(0, 5));
      (void)::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
    idle.push_back(fd);
  }
  // One peer sends a byte of a valid-looking record now and then, for as long as the test runs.
  const int dripping = connect_to(socket());
  std::atomic<bool> done{false};
  std::thread drip([&] {
    // The frame claims 1 MiB (1 << 20 bytes) but brings only 64, so sent one byte at a time it
    // never completes.
    const std::string bytes = framed(1U << 20U, std::string(64, '\0'));
    for (std::size_t k = 0; k < bytes.size() && !done; ++k) {
      (void)::send(dripping, &bytes[k], 1, MSG_NOSIGNAL);
      // Ten 100 ms waits make one byte per second, yet done is seen within 100 ms, so join returns
      // quickly.
      for (int wait = 0; wait < 10 && !done; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });

  for (const char* link : {"qel://while-peers-idle", "qel://and-again"}) {
    GuardProcess later({link}, root_);
    EXPECT_EQ(later.wait(), 0) << link;
    const auto received = first.line();
    ASSERT_TRUE(received) << link;
    EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, {link}));
  }
  // The drip thread is stopped and joined before its socket is closed, so it never sends on a
  // closed descriptor number.
  done = true;
  drip.join();
  ::close(dripping);
  for (const int fd : idle) {
    ::close(fd);
  }
}

TEST_F(SingleInstance, LaunchesAreHandedOverWhenTheInstanceHasNoDescriptorLeft) {
  ::setenv("QEL_GUARD_EXHAUST_DESCRIPTORS", "1", 1);
  GuardProcess first({}, root_);
  ::unsetenv("QEL_GUARD_EXHAUST_DESCRIPTORS");
  ASSERT_EQ(first.line(), "ready");
  ASSERT_EQ(first.line(), "descriptors exhausted");

  for (const char* link : {"qel://one", "qel://two", "qel://three"}) {
    GuardProcess later({link}, root_);
    EXPECT_EQ(later.wait(), 0) << link;
    const auto received = first.line();
    ASSERT_TRUE(received) << link;
    EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, {link}));
  }
}

TEST_F(SingleInstance, PassedOnSocketIsTakenOverOnlyWhenItIsTheRendezvous) {
  namespace instance = qel::runtime::instance;
  // The path this identifier's instance listens on, taken with the XDG_RUNTIME_DIR set in SetUp.
  const auto place = instance::rendezvous("com.qel.guard-test").value();
  // take_inherited must remove the variable whatever it held, accepted or not.
  const auto taken = [&](const std::string& value) {
    ::setenv(instance::kInheritedSocketVariable, value.c_str(), 1);
    auto fd = instance::take_inherited(place);
    EXPECT_EQ(std::getenv(instance::kInheritedSocketVariable), nullptr)
        << "later programs must not see it";
    return fd;
  };

  // A socket claimed at another path, so its number is a real listening socket but not the
  // rendezvous.
  auto other = instance::claim({root_ / "elsewhere/other.sock", root_ / "elsewhere/other.lock"});
  ASSERT_TRUE(other && other->listening);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(taken(std::to_string(other->listening.get()))) << "bound elsewhere";
  EXPECT_FALSE(taken(std::to_string(pipe_ends[0]))) << "not a socket";
  EXPECT_FALSE(taken("3x")) << "not a number";
  EXPECT_FALSE(taken("")) << "empty";
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);

  auto own = instance::claim(place);
  ASSERT_TRUE(own && own->listening);
  ASSERT_TRUE(instance::pass_on(own->listening));
  // release ends the owner's hold without closing the descriptor, so take_inherited can adopt the
  // same number without two owners closing it.
  const int number = own->listening.release();
  EXPECT_EQ(std::getenv(instance::kInheritedSocketVariable), std::to_string(number));
  auto adopted = instance::take_inherited(place);
  EXPECT_EQ(adopted.get(), number);
  EXPECT_EQ(std::getenv(instance::kInheritedSocketVariable), nullptr);
  EXPECT_NE(::fcntl(number, F_GETFD) & FD_CLOEXEC, 0) << "not passed on any further";
}

// Without a usable XDG_RUNTIME_DIR (su, ssh, cron, some containers) the rendezvous would be a
// predictable name in the shared temporary folder. Another user holding that name must not
// keep qel from starting, nor from taking the next launch's link.
TEST_F(SingleInstance, SharedFolderNameTakenByAnotherUserLeavesTheHomeFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a folder of another user needs root";
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    GTEST_SKIP() << "no user 'nobody'";
  }
  // The destructor puts the environment back even when an assertion ends the test early; setenv
  // would otherwise change every later test in this binary.
  struct Restore {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    ~Restore() {
      for (const auto& [name, value] : saved) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
      }
    }
  } restore;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
    const char* value = std::getenv(name);
    restore.saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // The folder is world-writable and sticky (01777), like the system's shared temporary folder.
  const auto shared = root_ / "tmp";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  // A runtime folder owned by nobody with mode 0700, as after su.
  const auto others = root_ / "others-run";
  std::filesystem::create_directories(others);
  ASSERT_EQ(::chown(others.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ::chmod(others.c_str(), 0700);
  // The name the guard would use in the shared folder, <TMPDIR>/<identifier>-<uid>, is created
  // first and owned by nobody.
  const auto taken = shared / ("com.qel.guard-test-" + std::to_string(::getuid()));
  std::filesystem::create_directories(taken);
  ASSERT_EQ(::chown(taken.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ::chmod(taken.c_str(), 0700);
  const auto home = root_ / "home";
  std::filesystem::create_directories(home);
  ::setenv("TMPDIR", shared.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);

  // The two ways a usable runtime folder is missing: none is set, or the one set belongs to
  // another user.
  const std::pair<const char*, std::optional<std::filesystem::path>> runtime_folders[] = {
      {"no XDG_RUNTIME_DIR", std::nullopt},
      {"another user's XDG_RUNTIME_DIR (su)", others},
  };
  for (const auto& [what, runtime_folder] : runtime_folders) {
    SCOPED_TRACE(what);
    runtime_folder ? ::setenv("XDG_RUNTIME_DIR", runtime_folder->c_str(), 1)
                   : ::unsetenv("XDG_RUNTIME_DIR");
    GuardProcess first({}, root_);
    ASSERT_EQ(first.line(), "ready");
    // The guard is expected to fall back to $HOME/.cache/<identifier>-instance/<identifier>.sock.
    EXPECT_TRUE(std::filesystem::is_socket(home / ".cache/com.qel.guard-test-instance" /
                                           "com.qel.guard-test.sock"));
    struct stat info {};
    ASSERT_EQ(::stat(taken.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);  // left as it was

    // A later launch in the same setup must find the instance in the home folder and hand over its
    // link.
    GuardProcess later({"qel://through-home"}, root_);
    EXPECT_EQ(later.wait(), 0);
    const auto received = first.line();
    ASSERT_TRUE(received);
    EXPECT_EQ(nlohmann::json::parse(*received), hand_over(root_, {"qel://through-home"}));
  }
}

}  // namespace
