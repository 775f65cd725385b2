// qel Desktop's compiled-in configuration.
#pragma once

#include "runtime/app/config.hpp"

namespace qel::config {

inline constexpr const char* kMainWindowLabel = "main";

// Materialises the configuration; called once at startup.
runtime::Config make();

}  // namespace qel::config
