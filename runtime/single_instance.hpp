// One running shell per user session. The first instance owns a rendezvous named after the
// application identifier; a later launch hands the running instance its working directory
// and argument list, then ends with status 0 before any window exists.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/app.hpp"
#include "runtime/result.hpp"

namespace qel::runtime {

// Called on the main thread of the running instance for every later launch.
using SecondInstanceCallback = std::function<void(
    App& app, const std::vector<std::string>& arguments, const std::string& working_directory)>;

// A later launch's hand-over: the working directory and the argument list, program path first.
struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The largest hand-over record accepted, in bytes.
inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;

// The hand-over as a record: a 32-bit count of strings, then for each string its 32-bit
// length and its bytes; the working directory first, then the arguments. Lengths are in the
// host's byte order (both ends run on the same machine).
std::string encode_hand_over(const HandOver& hand_over);
Result<HandOver> decode_hand_over(std::string_view record);

// The folder of the rendezvous: $XDG_RUNTIME_DIR when it is an absolute folder of this user,
// else a private (0700) folder of this user in the temporary folder.
Result<std::filesystem::path> single_instance_dir(std::string_view identifier);

class SingleInstanceGuard final : public Component {
 public:
  using ArgumentSource = std::function<Result<std::vector<std::string>>()>;

  // `arguments` gives this process's argument list for the hand-over.
  SingleInstanceGuard(SecondInstanceCallback callback, ArgumentSource arguments);
  ~SingleInstanceGuard() override;

  std::string_view name() const override { return "single-instance"; }
  // Either becomes the running instance and starts listening, or hands over to the running
  // instance and ends the process with status 0 (it does not return then).
  Result<> initialize(App& app) override;

 private:
  struct Listener;
  SecondInstanceCallback callback_;
  ArgumentSource arguments_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace qel::runtime
