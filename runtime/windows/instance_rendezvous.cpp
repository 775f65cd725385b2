// The rendezvous of the single-instance guard on Windows. A named mutex in the session's namespace
// decides which launch runs; the running instance serves a named pipe on which later launches hand
// over their record.
//
// Both names carry the application identifier and the user's security identifier (the pipe,
// whose names are machine-wide, also the session number). The pipe admits this user only, and
// each end checks the other through the kernel's record of the peer process (its access token
// and session), not through anything the peer sends: the running instance accepts a record
// only from a process of the same user in the same session, and a later launch hands its
// command line only to such a process.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/launch/hand_over_reader.hpp"
#include "runtime/launch/instance_rendezvous.hpp"
#include "runtime/windows/handle.hpp"
#include "runtime/windows/identity.hpp"
#include "runtime/windows/instance_names.hpp"
#include "runtime/windows/overlapped_io.hpp"
#include "runtime/windows/process_end.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime {
namespace {

using windows::Handle;

constexpr DWORD kIoTimeoutMs = 5000;
// How long a launch keeps trying to reach the running instance (or to take its place while it
// ends).
constexpr auto kClaimDeadline = std::chrono::seconds(5);
constexpr auto kClaimRetryPause = std::chrono::milliseconds(20);
constexpr char kAck = 'A';
constexpr DWORD kPipeBufferBytes = 64 * 1024;

using Names = windows::InstanceNames;

// A security descriptor that grants the user everything and nobody else anything.
class UserOnlySecurity {
 public:
  static Result<UserOnlySecurity> make(const std::wstring& user_sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + user_sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr) == 0) {
      return fail(windows::last_error_text("cannot describe the pipe's access"));
    }
    return UserOnlySecurity(descriptor);
  }
  UserOnlySecurity(UserOnlySecurity&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  UserOnlySecurity& operator=(UserOnlySecurity&&) = delete;
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  ~UserOnlySecurity() { LocalFree(descriptor_); }

  SECURITY_ATTRIBUTES attributes() const {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
  }

 private:
  explicit UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  PSECURITY_DESCRIPTOR descriptor_;
};

// One instance of the hand-over pipe, for overlapped I/O. The first one also claims the name:
// it fails with ERROR_ACCESS_DENIED while any other process still has an instance of it. On
// failure the handle is empty and `error` holds the system's error code.
Handle create_pipe_instance(const Names& names, const UserOnlySecurity& security, bool first,
                            DWORD& error) {
  SECURITY_ATTRIBUTES attributes = security.attributes();
  const DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  Handle pipe(CreateNamedPipeW(
      names.pipe.c_str(), open_mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, &attributes));
  error = pipe ? ERROR_SUCCESS : GetLastError();
  return pipe;
}

// True when the process is this user's, in this session.
bool same_user_and_session(ULONG process_id, const windows::ProcessIdentity& self) {
  auto identity = windows::process_identity(process_id);
  return identity && *identity == self;
}

// Either the running instance's mutex and first pipe instance, or a connection to the
// running instance.
struct Claim {
  Handle mutex;
  Handle pipe;
  Handle connection;
};

// Opens the running instance's pipe, or answers an empty handle when nobody serves it (yet).
Result<Handle> connect(const Names& names) {
  // Identification level only: the server may learn who we are, but not act as us.
  Handle connection(
      CreateFileW(names.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (connection) {
    return connection;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_PIPE_BUSY) {
    WaitNamedPipeW(names.pipe.c_str(), kIoTimeoutMs);
    return Handle();
  }
  if (error == ERROR_FILE_NOT_FOUND) {
    return Handle();
  }
  return fail(windows::error_text("cannot reach the running instance", error));
}

Result<Claim> claim(const Names& names, const UserOnlySecurity& security) {
  const auto deadline = std::chrono::steady_clock::now() + kClaimDeadline;
  for (;;) {
    Handle mutex(CreateMutexW(nullptr, FALSE, names.mutex.c_str()));
    const DWORD mutex_error = GetLastError();
    if (!mutex) {
      return fail(windows::error_text("cannot open the single-instance mutex", mutex_error));
    }
    if (mutex_error != ERROR_ALREADY_EXISTS) {
      // This launch runs, unless an instance that is ending still holds the pipe's name.
      DWORD error = ERROR_SUCCESS;
      Handle pipe = create_pipe_instance(names, security, true, error);
      if (pipe) {
        return Claim{std::move(mutex), std::move(pipe), Handle()};
      }
      if (error != ERROR_ACCESS_DENIED) {
        return fail(windows::error_text("cannot create the single-instance pipe", error));
      }
    } else {
      // Another instance runs. Let go of the mutex (holding it would keep it alive after the
      // other instance ends) and reach that instance.
      mutex.reset();
      auto connection = connect(names);
      if (!connection) {
        return fail(connection.error());
      }
      if (*connection) {
        return Claim{Handle(), Handle(), std::move(*connection)};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("cannot reach the running instance, nor take its place");
    }
    std::this_thread::sleep_for(kClaimRetryPause);
  }
}

Result<> hand_over(HANDLE connection, const windows::ProcessIdentity& self,
                   const HandOver& record) {
  ULONG server = 0;
  if (GetNamedPipeServerProcessId(connection, &server) == 0 ||
      !same_user_and_session(server, self)) {
    return fail("the single-instance pipe is served by a process of another user or session");
  }
  const auto framed = frame_hand_over(record);
  if (!framed) {
    return fail(framed.error());
  }
  if (auto sent =
          windows::write_all(connection, framed->data(), framed->size(), kIoTimeoutMs, nullptr);
      !sent) {
    return fail("cannot hand over to the running instance: " + sent.error());
  }
  char ack = 0;
  if (auto got = windows::read_exact(connection, &ack, 1, kIoTimeoutMs, nullptr);
      !got || ack != kAck) {
    return fail("the running instance did not acknowledge the hand-over");
  }
  return {};
}

}  // namespace

namespace windows {

Result<InstanceNames> instance_names(std::string_view identifier, const ProcessIdentity& self) {
  if (identifier.empty() || identifier.find_first_of("\\/") != std::string_view::npos) {
    return fail("the application identifier cannot name the single-instance guard");
  }
  auto wide = to_wide(identifier);
  if (!wide) {
    return fail("the application identifier is not UTF-8");
  }
  const std::wstring base = *wide + L"." + self.user_sid;
  return InstanceNames{L"Local\\" + base,
                       L"\\\\.\\pipe\\" + base + L"." + std::to_wstring(self.session_id)};
}

}  // namespace windows

namespace {

// A launch whose record was taken. The acknowledgement goes into the pipe's buffer and the
// instance is closed, not disconnected: closing leaves the byte for the launch to read, while
// disconnecting would discard it unless the serving thread first waited, without a bound, for
// the launch to read it (one that never does would hold up every later launch).
class PipePeer final : public HandOverPeer {
 public:
  PipePeer(Handle client, HANDLE stop) : client_(std::move(client)), stop_(stop) {}
  void acknowledge() override {
    (void)windows::write_all(client_.get(), &kAck, 1, kIoTimeoutMs, stop_);
  }

 private:
  Handle client_;
  HANDLE stop_;
};

// One overlapped operation on a pipe instance: the event it signals and its OVERLAPPED, at a
// fixed address for as long as the operation runs.
struct PipeOperation {
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  bool running = false;
  // Finished when it was started, without the system taking the OVERLAPPED: it tells nothing
  // and there is nothing to wait for.
  bool at_once = false;

  void begin() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    running = true;
    at_once = false;
  }
  void finish_at_once() {
    at_once = true;
    SetEvent(event.get());
  }
  bool signalled() const { return running && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }
  // Abandons the operation and waits until the system no longer uses the OVERLAPPED.
  void cancel(HANDLE pipe) {
    if (running && !at_once) {
      DWORD ignored = 0;
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    }
    running = false;
  }
};

// A later launch whose record is being read.
struct PipeClient {
  Handle pipe;
  PipeOperation read;
  HandOverReader reader;
  std::chrono::steady_clock::time_point deadline;
  char buffer[16384] = {};

  PipeClient() = default;
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;
  ~PipeClient() {
    read.cancel(pipe.get());
    if (pipe) {
      DisconnectNamedPipe(pipe.get());
    }
  }

  // Starts the next read; false when the client is gone.
  bool start_read() {
    read.begin();
    const auto want = static_cast<DWORD>(
        std::min<std::size_t>(sizeof buffer, std::max<std::size_t>(reader.wanted(), 1)));
    if (ReadFile(pipe.get(), buffer, want, nullptr, &read.overlapped) == 0 &&
        GetLastError() != ERROR_IO_PENDING) {
      read.running = false;
      return false;
    }
    return true;
  }
};

// The running instance's end. Later launches are read side by side, each with one deadline
// for its whole record, so that a peer that stays silent or sends a byte at a time delays no
// real launch by more than that deadline. When no new pipe instance can be made, accepting
// pauses briefly and is tried again.
class PipeListener final : public HandOverListener {
 public:
  PipeListener(windows::ProcessIdentity self, Names names, UserOnlySecurity security, Handle mutex,
               Handle pipe, Handle stop)
      : self_(std::move(self)),
        names_(std::move(names)),
        security_(std::move(security)),
        mutex_(std::move(mutex)),
        listening_(std::move(pipe)),
        stop_(std::move(stop)) {}

  ~PipeListener() override {
    clients_.clear();
    connect_.cancel(listening_.get());
    // The pipe goes before the mutex: a launch that finds no mutex can then claim the pipe.
    listening_.reset();
    mutex_.reset();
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
      std::erase_if(clients_, [this, now](const auto& client) {
        return !drain(*client) || client->deadline <= now;
      });
      if (!ready_.empty()) {
        continue;
      }
      if (!connect_.running && now >= accept_paused_until_) {
        listen();
      }
      std::vector<HANDLE> events{stop_.get()};
      if (connect_.running) {
        events.push_back(connect_.event.get());
      }
      for (const auto& client : clients_) {
        events.push_back(client->read.event.get());
      }
      const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                                  FALSE, timeout_ms(now));
      if (waited == WAIT_FAILED || WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
        return std::nullopt;
      }
      std::erase_if(clients_, [this](const auto& client) { return !drain(*client); });
      if (connect_.signalled()) {
        accept();
      }
    }
  }

  void stop() override { SetEvent(stop_.get()); }

 private:
  using Clock = std::chrono::steady_clock;
  // How long a later launch has to send its whole record once it is connected.
  static constexpr auto kRecordDeadline = std::chrono::seconds(3);
  // How many later launches are read at once; a new one beyond it drops the oldest.
  static constexpr std::size_t kMaxClients = 16;
  // How long accepting pauses when no pipe instance can be made.
  static constexpr auto kAcceptPause = std::chrono::milliseconds(200);

  DWORD timeout_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> wake;
    for (const auto& client : clients_) {
      wake = wake ? std::min(*wake, client->deadline) : client->deadline;
    }
    if (!connect_.running) {
      wake = wake ? std::min(*wake, accept_paused_until_) : accept_paused_until_;
    }
    if (!wake) {
      return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000));
  }

  // Makes a pipe instance when none waits, and waits for a client on it.
  void listen() {
    if (!listening_) {
      DWORD error = ERROR_SUCCESS;
      listening_ = create_pipe_instance(names_, security_, false, error);
      if (!listening_) {
        accept_paused_until_ = Clock::now() + kAcceptPause;
        return;
      }
    }
    if (!connect_.event) {
      accept_paused_until_ = Clock::now() + kAcceptPause;
      return;
    }
    connect_.begin();
    if (ConnectNamedPipe(listening_.get(), &connect_.overlapped) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        // The client came between the instance's creation and this call.
        connect_.finish_at_once();
      } else if (error != ERROR_IO_PENDING) {
        connect_.running = false;
        listening_.reset();
        accept_paused_until_ = Clock::now() + kAcceptPause;
      }
    }
  }

  // The waiting instance has a client: it becomes a client being read, and the next instance
  // is made at once, so later launches find one.
  void accept() {
    DWORD ignored = 0;
    const bool connected =
        connect_.at_once ||
        GetOverlappedResult(listening_.get(), &connect_.overlapped, &ignored, FALSE) != 0;
    connect_.running = false;
    Handle pipe = std::move(listening_);
    listen();
    ULONG process_id = 0;
    if (!connected || GetNamedPipeClientProcessId(pipe.get(), &process_id) == 0 ||
        !same_user_and_session(process_id, self_)) {
      DisconnectNamedPipe(pipe.get());
      return;
    }
    auto client = std::make_unique<PipeClient>();
    if (!client->read.event) {
      DisconnectNamedPipe(pipe.get());
      return;
    }
    client->pipe = std::move(pipe);
    client->deadline = Clock::now() + kRecordDeadline;
    if (!client->start_read()) {
      return;
    }
    if (clients_.size() >= kMaxClients) {
      clients_.erase(clients_.begin());
    }
    clients_.push_back(std::move(client));
  }

  // Takes every read that has finished, as long as the next one finishes at once; false when
  // the client is done with.
  bool drain(PipeClient& client) {
    while (client.read.signalled()) {
      if (!advance(client)) {
        return false;
      }
    }
    return true;
  }

  // Takes what a finished read brought; false when the client is done with (its record taken,
  // or refused: gone, malformed, oversized).
  bool advance(PipeClient& client) {
    if (!client.read.signalled()) {
      return true;
    }
    DWORD got = 0;
    const bool read =
        GetOverlappedResult(client.pipe.get(), &client.read.overlapped, &got, FALSE) != 0;
    client.read.running = false;
    if (!read || got == 0) {
      return false;
    }
    switch (client.reader.feed(std::string_view(client.buffer, got))) {
      case HandOverReader::State::kReading:
        return client.start_read();
      case HandOverReader::State::kRefused:
        return false;
      case HandOverReader::State::kComplete:
        if (auto record = client.reader.record()) {
          ready_.push_back(ReceivedHandOver{
              std::move(*record), std::make_unique<PipePeer>(std::move(client.pipe), stop_.get())});
        }
        return false;
    }
    return false;
  }

  windows::ProcessIdentity self_;
  Names names_;
  UserOnlySecurity security_;
  Handle mutex_;
  Handle listening_;  // the instance the next client connects to
  PipeOperation connect_;
  Handle stop_;
  std::vector<std::unique_ptr<PipeClient>> clients_;
  std::deque<ReceivedHandOver> ready_;
  Clock::time_point accept_paused_until_{};
};

class PipeInstance final : public RunningInstance {
 public:
  PipeInstance(Handle connection, windows::ProcessIdentity self)
      : connection_(std::move(connection)), self_(std::move(self)) {}
  Result<> hand_over(const HandOver& record) override {
    return qel::runtime::hand_over(connection_.get(), self_, record);
  }

 private:
  Handle connection_;
  windows::ProcessIdentity self_;
};

}  // namespace

Result<InstanceClaim> claim_instance(std::string_view identifier) {
  auto self = windows::current_identity();
  if (!self) {
    return fail(self.error());
  }
  auto names = windows::instance_names(identifier, *self);
  if (!names) {
    return fail(names.error());
  }
  auto security = UserOnlySecurity::make(self->user_sid);
  if (!security) {
    return fail(security.error());
  }
  auto claimed = claim(*names, *security);
  if (!claimed) {
    return fail(claimed.error());
  }
  if (claimed->connection) {
    return InstanceClaim{nullptr,
                         std::make_unique<PipeInstance>(std::move(claimed->connection), *self)};
  }
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) {
    return fail(windows::last_error_text("cannot create the single-instance stop event"));
  }
  return InstanceClaim{std::make_unique<PipeListener>(
                           std::move(*self), std::move(*names), std::move(*security),
                           std::move(claimed->mutex), std::move(claimed->pipe), std::move(stop)),
                       nullptr};
}

void end_process_now(int status) {
  windows::end_process_now(static_cast<UINT>(status));
}

}  // namespace qel::runtime
