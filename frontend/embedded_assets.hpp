// The start page and its media, compiled into the executable.
#pragma once

#include <span>

#include "runtime/web/assets.hpp"

namespace qel::frontend {

std::span<const runtime::EmbeddedAsset> embedded_assets();

}  // namespace qel::frontend
