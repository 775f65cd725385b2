# The Windows build, cross-compiled with MinGW-w64 (cmake/toolchains/x86_64-w64-mingw32.cmake,
# preset `windows`). It builds the Windows adapters with their test programs, and every
# platform-free source that the target's libraries allow, so that the code is known to build
# for Windows with warnings as errors.
#
# Debian ships no build for this target of five libraries, so these sources are left out, and
# a program that reaches them does not link for Windows yet:
#   runtime/assets.cpp               Brotli (built-in assets)
#   runtime/url/idna.cpp             libidn2 (non-ASCII host names)
#   runtime/sql/connection.cpp       SQLite (the SQL service and the row cache)
#   runtime/updater/http_client.cpp  libcurl (update checks and downloads)
#   runtime/updater/minisign.cpp     libsodium (installer signatures)
# The GTK backend and the Linux adapters are not built; the WebView2 backend is not written
# yet (docs/webview2.md).

enable_language(RC)

# nlohmann/json is header-only, so the build machine's copy serves the target too. It is
# reached through a folder of its own, so that no other header of the build machine is seen.
find_path(QEL_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(qel_json_headers "${CMAKE_BINARY_DIR}/target-headers")
file(MAKE_DIRECTORY "${qel_json_headers}")
file(CREATE_LINK "${QEL_NLOHMANN_JSON_INCLUDE}/nlohmann" "${qel_json_headers}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${qel_json_headers}")

set(qel_src "${PROJECT_SOURCE_DIR}")

add_library(qel_url STATIC
  ${qel_src}/runtime/url/host.cpp
  ${qel_src}/runtime/url/parser.cpp
  ${qel_src}/runtime/url/percent_encode.cpp
  ${qel_src}/runtime/url/url.cpp
  ${qel_src}/runtime/url/utf8.cpp)
target_include_directories(qel_url PUBLIC "${qel_src}")
target_link_libraries(qel_url PRIVATE qel_warnings)

add_library(qel_runtime STATIC
  ${qel_src}/runtime/app.cpp
  ${qel_src}/runtime/bridge/access.cpp
  ${qel_src}/runtime/bridge/bridge.cpp
  ${qel_src}/runtime/config.cpp
  ${qel_src}/runtime/events.cpp
  ${qel_src}/runtime/hand_over.cpp
  ${qel_src}/runtime/stderr_line.cpp
  ${qel_src}/runtime/windows/paths.cpp
  ${qel_src}/runtime/windows/text.cpp)
target_include_directories(qel_runtime PUBLIC "${qel_src}" "${QEL_GENERATED_DIR}")
target_link_libraries(qel_runtime PUBLIC nlohmann_json::nlohmann_json qel_url
  PRIVATE qel_warnings shell32 ole32 uuid)

add_subdirectory(runtime/async)
add_subdirectory(runtime/windows)

add_library(qel_sql STATIC
  ${qel_src}/runtime/sql/component.cpp
  ${qel_src}/runtime/sql/data_dir.cpp
  ${qel_src}/runtime/sql/pool.cpp
  ${qel_src}/runtime/sql/service.cpp
  ${qel_src}/runtime/sql/value.cpp)
target_link_libraries(qel_sql PUBLIC qel_runtime qel_async PRIVATE qel_warnings)

add_library(qel_updater STATIC
  ${qel_src}/runtime/updater/blake2b.cpp
  ${qel_src}/runtime/updater/date_time.cpp
  ${qel_src}/runtime/updater/endpoint.cpp
  ${qel_src}/runtime/updater/install_mode.cpp
  ${qel_src}/runtime/updater/manifest.cpp
  ${qel_src}/runtime/updater/release_comment.cpp
  ${qel_src}/runtime/updater/semver.cpp
  ${qel_src}/runtime/updater/updater.cpp
  ${qel_src}/runtime/windows/installer.cpp)
target_link_libraries(qel_updater PUBLIC qel_runtime PRIVATE qel_windows qel_warnings)

add_library(qel_deep_links STATIC
  ${qel_src}/runtime/deep_link.cpp
  ${qel_src}/runtime/windows/process_args.cpp
  ${qel_src}/runtime/windows/scheme_registry.cpp
  ${qel_src}/runtime/windows/single_instance.cpp
  ${qel_src}/src/lib/deep_links.cpp)
target_link_libraries(qel_deep_links PUBLIC qel_runtime qel_url PRIVATE qel_windows qel_warnings)

add_library(qel_row_cache STATIC ${qel_src}/src/row_cache/row_cache.cpp)
target_link_libraries(qel_row_cache PUBLIC qel_sql PRIVATE qel_warnings)

add_library(qel_app STATIC
  ${qel_src}/src/auto_update/install_at_launch.cpp
  ${qel_src}/src/auto_update/install_now.cpp
  ${qel_src}/src/auto_update/path_text.cpp
  ${qel_src}/src/auto_update/private_files.cpp
  ${qel_src}/src/auto_update/staged_name.cpp
  ${qel_src}/src/auto_update/staging.cpp
  ${qel_src}/src/auto_update/update_context.cpp
  ${qel_src}/src/auto_update/update_worker.cpp
  ${qel_src}/src/auto_update/version_floor.cpp
  ${qel_src}/src/common/named_thread.cpp
  ${qel_src}/src/lib/commands.cpp
  ${qel_src}/src/lib/navigation_hooks.cpp
  ${qel_src}/src/lib/navigation_policy.cpp
  ${qel_src}/src/lib/startup.cpp
  ${qel_src}/src/lib/window_size.cpp
  ${qel_src}/src/load_watchdog/load_watchdog.cpp)
target_link_libraries(qel_app PUBLIC qel_runtime qel_url qel_deep_links qel_updater qel_sql
  qel_row_cache PRIVATE qel_warnings)

include(resources/windows/resources.cmake)

if(QEL_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
