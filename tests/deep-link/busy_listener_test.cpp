// The running instance's end of the guard, in process, with raw connections standing in for
// later launches: what a launch sent in time is taken even when the running instance was busy
// elsewhere until after the launch's deadline. Runs on Linux and, under Wine, on Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/launch/hand_over.hpp"
#include "runtime/launch/instance_rendezvous.hpp"

#ifdef _WIN32
#include <windows.h>

#include "runtime/windows/identity.hpp"
#include "runtime/windows/instance_names.hpp"
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "runtime/linux/instance_socket.hpp"
#endif

namespace qel::runtime {
namespace {

using namespace std::chrono_literals;

// A later launch that writes its record by hand, in the pieces the test chooses.
class RawLaunch {
 public:
  explicit RawLaunch(const std::string& identifier) { connect(identifier); }
  RawLaunch(const RawLaunch&) = delete;
  RawLaunch& operator=(const RawLaunch&) = delete;
  ~RawLaunch() {
#ifdef _WIN32
    CloseHandle(pipe_);
#else
    ::close(fd_);
#endif
  }

  void send(const std::string& bytes) {
#ifdef _WIN32
    DWORD written = 0;
    EXPECT_NE(WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr),
              0)
        << "error " << GetLastError();
    EXPECT_EQ(written, bytes.size());
#else
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
#endif
  }

 private:
  void connect(const std::string& identifier) {
#ifdef _WIN32
    const auto self = windows::current_identity();
    ASSERT_TRUE(self.has_value()) << self.error();
    const auto names = windows::instance_names(identifier, *self);
    ASSERT_TRUE(names.has_value()) << names.error();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      pipe_ = CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) {
        break;
      }
      WaitNamedPipeW(names->pipe.c_str(), 1000);
    }
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
#else
    const auto place = instance::rendezvous(identifier);
    ASSERT_TRUE(place.has_value()) << place.error();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place->socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
#endif
  }

#ifdef _WIN32
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

std::string framed(const HandOver& record) {
  return frame_hand_over(record).value();
}

class BusyListener : public ::testing::Test {
 protected:
  void SetUp() override {
    identifier_ = "com.qel.busy-listener-test." + std::to_string(
#ifdef _WIN32
                                                      GetCurrentProcessId()
#else
                                                      ::getpid()
#endif
                                                  );
#ifndef _WIN32
    char pattern[] = "/tmp/qel-busy-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_dir_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
#endif
    auto claimed = claim_instance(identifier_);
    ASSERT_TRUE(claimed.has_value()) << claimed.error();
    ASSERT_TRUE(claimed->listener) << "this process is the first of its identifier";
    listener_ = std::move(claimed->listener);
    serving_ = std::thread([this] { serve(); });
  }
  void TearDown() override {
    if (serving_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        finished_ = true;
      }
      wake_.notify_one();
      serving_.join();
    }
    listener_.reset();
#ifndef _WIN32
    std::filesystem::remove_all(runtime_dir_);
#endif
  }

  // Asks the serving thread for the next record (acknowledged); the answer comes through the
  // future. Between asks the serving thread is away, as it is while it hands a record on.
  std::future<std::optional<HandOver>> ask_next() {
    std::promise<std::optional<HandOver>> answer;
    auto future = answer.get_future();
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(std::move(answer));
    }
    wake_.notify_one();
    return future;
  }

  // The answer, or nothing when none comes within the time given.
  std::optional<HandOver> within(std::future<std::optional<HandOver>>& answer,
                                 std::chrono::seconds patience) {
    if (answer.wait_for(patience) != std::future_status::ready) {
      listener_->stop();
    }
    return answer.get();
  }

  // One thread takes every record, as the running instance's does: Windows ends the reads a
  // thread started when that thread ends.
  void serve() {
    for (;;) {
      std::promise<std::optional<HandOver>> answer;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return finished_ || !asked_.empty(); });
        if (asked_.empty()) {
          return;
        }
        answer = std::move(asked_.front());
        asked_.pop_front();
      }
      auto received = listener_->next();
      if (received) {
        received->peer->acknowledge();
        answer.set_value(std::move(received->record));
      } else {
        answer.set_value(std::nullopt);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::promise<std::optional<HandOver>>> asked_;
  bool finished_ = false;
  std::thread serving_;
  std::string identifier_;
  std::unique_ptr<HandOverListener> listener_;
#ifndef _WIN32
  std::filesystem::path runtime_dir_;
#endif
};

TEST_F(BusyListener, ARecordThatArrivedInTimeIsTakenAfterTheListenerWasAwayPastItsDeadline) {
  const HandOver slow{"/", {"qel-desktop", "qel://arrived-in-time"}};
  const HandOver quick{"/", {"qel-desktop", "qel://quick"}};
  const std::string slow_bytes = framed(slow);

  // The slow launch is taken in first, with half its record; the quick one ends the wait.
  RawLaunch first_half(identifier_);
  first_half.send(slow_bytes.substr(0, slow_bytes.size() / 2));
  auto first_answer = ask_next();
  std::this_thread::sleep_for(300ms);
  RawLaunch whole(identifier_);
  whole.send(framed(quick));
  const auto got_quick = within(first_answer, 20s);
  ASSERT_TRUE(got_quick.has_value());
  EXPECT_EQ(*got_quick, quick);

  // The rest comes well within the slow launch's deadline, while nobody waits in next(); the
  // running instance comes back only after the deadline has passed.
  std::this_thread::sleep_for(500ms);
  first_half.send(slow_bytes.substr(slow_bytes.size() / 2));
  std::this_thread::sleep_for(4s);
  auto second_answer = ask_next();
  const auto got_slow = within(second_answer, 10s);
  ASSERT_TRUE(got_slow.has_value()) << "a record that came in time was dropped";
  EXPECT_EQ(*got_slow, slow);
}

}  // namespace
}  // namespace qel::runtime
