# Libraries every folder may use. Each folder finds the other libraries it needs itself, with
# pkg-config: from the system on Linux, from the Windows dependency build
# (scripts/windows-deps.sh) when cross-compiling for Windows.

if(CMAKE_CROSSCOMPILING)
  # nlohmann/json is header-only, so the build machine's copy serves the target too. It is
  # reached through a folder of its own, so that no other header of the build machine is seen.
  find_path(QEL_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(qel_json_headers "${CMAKE_BINARY_DIR}/target-headers")
  file(MAKE_DIRECTORY "${qel_json_headers}")
  file(CREATE_LINK "${QEL_NLOHMANN_JSON_INCLUDE}/nlohmann" "${qel_json_headers}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${qel_json_headers}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()

if(QEL_BUILD_TESTS AND NOT WIN32)
  find_package(GTest REQUIRED)
endif()
