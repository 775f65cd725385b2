# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant, which
# gives std::thread and std::mutex). Programs built here run on Windows, or under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${QEL_MINGW_TRIPLE}-gcc-posix)

# Libraries and headers come from the target's tree only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the compiler's runtime (libstdc++, libgcc, winpthread) inside them, so
# they run from any folder without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The static Windows libraries built from Debian's source packages by scripts/windows-deps.sh,
# found by pkg-config under the same module names as on Linux. QEL_WINDOWS_DEPS_PREFIX names
# another prefix; by default it is the cache folder the script fills for its current key. Only
# that prefix is searched: the build machine's own .pc files never reach the cross build.
if(QEL_WINDOWS_DEPS_PREFIX)
  set(qel_windows_deps "${QEL_WINDOWS_DEPS_PREFIX}")
else()
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows-deps.sh" --print-prefix
    OUTPUT_VARIABLE qel_windows_deps OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE qel_windows_deps_result)
  if(NOT qel_windows_deps_result EQUAL 0)
    set(qel_windows_deps "")
  endif()
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${qel_windows_deps}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
if(qel_windows_deps)
  # pkg_check_modules finds each library with find_library, which searches the roots only.
  list(APPEND CMAKE_FIND_ROOT_PATH "${qel_windows_deps}")
endif()
get_property(qel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT qel_in_try_compile AND NOT EXISTS "${qel_windows_deps}/BUILD-INFO")
  message(STATUS "The Windows libraries are not built (${qel_windows_deps}): "
                 "run scripts/windows-deps.sh")
endif()
