/*
 * Logs each unsupported call to stderr and appends its name under a mutex. unimplemented_calls
 * returns a copy of all the calls in order, duplicates included.
 */
#include "tests/windows/stand_in_engine/unimplemented.hpp"

#include <cstdio>
#include <mutex>

namespace qel::stand_in {
namespace {

std::mutex mutex;
std::vector<std::string>& calls() {
  static std::vector<std::string> recorded;
  return recorded;
}

}  // namespace

HRESULT unimplemented(const char* call) {
  std::fprintf(stderr, "stand-in engine: %s is not supported\n", call);
  const std::lock_guard lock(mutex);
  calls().emplace_back(call);
  return E_NOTIMPL;
}

std::vector<std::string> unimplemented_calls() {
  const std::lock_guard lock(mutex);
  return calls();
}

}  // namespace qel::stand_in
