// Deep links: addresses of the application's own URL schemes, recognised in a launch's
// argument list, kept as the current links and announced to every listener.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/component.hpp"
#include "runtime/base/result.hpp"

namespace qel::runtime {

class Config;

// Announced with the JSON array of the newly recognised URLs.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The system's record of which program opens the addresses of a scheme.
class SchemeRegistry {
 public:
  SchemeRegistry() = default;
  SchemeRegistry(const SchemeRegistry&) = delete;
  SchemeRegistry& operator=(const SchemeRegistry&) = delete;
  virtual ~SchemeRegistry() = default;

  // Makes the running executable the user's handler of the scheme's addresses.
  virtual Result<> register_scheme(std::string_view scheme) = 0;
};

// The program the system is to start for the scheme's addresses.
using ExecutableSource = std::function<Result<std::filesystem::path>()>;

// The platform's own scheme registry for the application (Linux: a freedesktop desktop entry;
// Windows: the user's class registration). `program` unset: the running executable.
std::unique_ptr<SchemeRegistry> make_system_scheme_registry(const Config& config,
                                                            ExecutableSource program = {});

// The deep link in a launch's argument list (program path first), as its serialised text:
// exactly one argument, an absolute URL whose scheme is one of `schemes`.
std::optional<std::string> recognize_deep_link(std::span<const std::string> arguments,
                                               std::span<const std::string> schemes);

// The schemes of the configuration's deep-link section ({"desktop": {"schemes": [...]}}).
Result<std::vector<std::string>> configured_schemes(const Config& config);

class DeepLinkRegistrar final : public Component {
 public:
  using ArgumentSource = std::function<Result<std::vector<std::string>>()>;
  // Makes the platform's scheme registry for the application's configuration (or nullptr).
  using RegistryFactory = std::function<std::unique_ptr<SchemeRegistry>(const Config&)>;

  // `own_arguments` gives this process's argument list, read once at initialisation.
  DeepLinkRegistrar(RegistryFactory registry_factory, ArgumentSource own_arguments);

  std::string_view name() const override { return "deep-link"; }
  // Reads the scheme list and applies the recognition rule to this process's arguments.
  Result<> initialize(App& app) override;

  const std::vector<std::string>& schemes() const { return schemes_; }
  // When the argument list holds a deep link, it becomes the current one and kNewUrlEvent
  // is emitted. Answers whether it held one.
  bool handle_arguments(std::span<const std::string> arguments);
  // The current deep links (replaced, never appended to), or nothing.
  Result<std::optional<std::vector<std::string>>> current() const;
  Result<> register_scheme(std::string_view scheme);

 private:
  RegistryFactory registry_factory_;
  std::unique_ptr<SchemeRegistry> registry_;
  ArgumentSource own_arguments_;
  App* app_ = nullptr;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace qel::runtime
