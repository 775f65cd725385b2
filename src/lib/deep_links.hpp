// qel Desktop's part of deep links: the single-instance guard's callback, the scheme
// registration at every start and the two listeners that turn the registrar's announcements
// into one "deep-link" page event per address.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/app/app.hpp"
#include "runtime/launch/deep_link.hpp"

namespace qel::app {

// Emitted to every page, once per address, with the address as a JSON string.
inline constexpr std::string_view kDeepLinkEvent = "deep-link";
// Emitted by a page when it is ready for the current deep link.
inline constexpr std::string_view kDeepLinkReadyEvent = "deep-link-ready";

// The single-instance guard (registered first) with the second-instance callback below.
std::unique_ptr<runtime::Component> make_single_instance_guard();

// The deep-link registrar (registered fifth), reading this process's own argument list and
// registering schemes with the user's desktop.
std::unique_ptr<runtime::Component> make_deep_link_registrar();
// The same with a given scheme registry (tests).
std::unique_ptr<runtime::Component> make_deep_link_registrar(
    runtime::DeepLinkRegistrar::RegistryFactory registry_factory,
    runtime::DeepLinkRegistrar::ArgumentSource own_arguments);

// The second-instance callback: hands the argument list to the registrar when there is one.
// It shows, raises and focuses nothing.
void on_second_instance(runtime::App& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

// Startup-hook step: registers the configured schemes (stopping quietly at the first failure),
// then installs listener A ("deep-link://new-url") and the once-only listener B
// ("deep-link-ready").
void install_deep_links(runtime::App& app);

}  // namespace qel::app
