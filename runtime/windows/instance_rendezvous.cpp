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

#include <chrono>
#include <cstdint>
#include <thread>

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

void put_u32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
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
  const std::string encoded = encode_hand_over(record);
  if (encoded.size() > kMaxHandOverBytes) {
    return fail("the argument list is too large to hand over");
  }
  std::string framed;
  put_u32(framed, static_cast<std::uint32_t>(encoded.size()));
  framed += encoded;
  if (auto sent =
          windows::write_all(connection, framed.data(), framed.size(), kIoTimeoutMs, nullptr);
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

class PipePeer final : public HandOverPeer {
 public:
  PipePeer(Handle client, HANDLE stop) : client_(std::move(client)), stop_(stop) {}
  ~PipePeer() override { DisconnectNamedPipe(client_.get()); }
  void acknowledge() override {
    (void)windows::write_all(client_.get(), &kAck, 1, kIoTimeoutMs, stop_);
    FlushFileBuffers(client_.get());
  }

 private:
  Handle client_;
  HANDLE stop_;
};

class PipeListener final : public HandOverListener {
 public:
  PipeListener(windows::ProcessIdentity self, Names names, UserOnlySecurity security, Handle mutex,
               Handle pipe, Handle stop)
      : self_(std::move(self)),
        names_(std::move(names)),
        security_(std::move(security)),
        mutex_(std::move(mutex)),
        pipe_(std::move(pipe)),
        stop_(std::move(stop)) {}

  ~PipeListener() override {
    // The pipe goes before the mutex: a launch that finds no mutex can then claim the pipe.
    pipe_.reset();
    mutex_.reset();
  }

  std::optional<ReceivedHandOver> next() override {
    for (;;) {
      if (!pipe_ || !windows::wait_for_client(pipe_.get(), stop_.get())) {
        return std::nullopt;
      }
      Handle client = std::move(pipe_);
      // The next instance is there before this client is served, so later launches find one.
      DWORD error = ERROR_SUCCESS;
      pipe_ = create_pipe_instance(names_, security_, false, error);
      if (auto received = receive(client.get())) {
        return ReceivedHandOver{std::move(*received),
                                std::make_unique<PipePeer>(std::move(client), stop_.get())};
      }
      DisconnectNamedPipe(client.get());
    }
  }

  void stop() override { SetEvent(stop_.get()); }

 private:
  // One hand-over from a process of this user in this session, or an error (the connection is
  // then dropped unanswered).
  Result<HandOver> receive(HANDLE client) const {
    ULONG process_id = 0;
    if (GetNamedPipeClientProcessId(client, &process_id) == 0 ||
        !same_user_and_session(process_id, self_)) {
      return fail("the peer is not a process of this user in this session");
    }
    std::uint32_t length = 0;
    if (auto got = windows::read_exact(client, &length, sizeof length, kIoTimeoutMs, stop_.get());
        !got) {
      return fail(got.error());
    }
    if (length > kMaxHandOverBytes) {
      return fail("the hand-over record is too large");
    }
    std::string record(length, '\0');
    if (auto got =
            windows::read_exact(client, record.data(), record.size(), kIoTimeoutMs, stop_.get());
        !got) {
      return fail(got.error());
    }
    return decode_hand_over(record);
  }

  windows::ProcessIdentity self_;
  Names names_;
  UserOnlySecurity security_;
  Handle mutex_;
  Handle pipe_;  // the instance the next client connects to
  Handle stop_;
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
