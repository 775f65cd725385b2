// The GTK 3 + WebKit2GTK 4.1 backend.
#pragma once

#include <memory>

#include "runtime/app/backend.hpp"

namespace qel::runtime::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace qel::runtime::gtk
