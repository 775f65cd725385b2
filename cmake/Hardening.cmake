# Hardening of optimised builds (the product build among them): position-independent
# executables, full RELRO with immediate binding, stack protector and clash protection,
# _FORTIFY_SOURCE and a non-executable stack. scripts/check-hardening.sh verifies the result
# on the built ELF files. Sanitizer builds bring their own instrumentation and skip it.
option(QEL_HARDEN "Build with the hardening flags of an optimised product build" ON)

set(QEL_HARDENED OFF)
if(QEL_HARDEN AND NOT QEL_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(QEL_HARDENED ON)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  # The toolchain may predefine _FORTIFY_SOURCE at another level; ours is the one that counts.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong
                      -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  if(NOT WIN32)
    add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  endif()
endif()

# Adds to an executable the note that records its _FORTIFY_SOURCE level (cmake/fortify_note.cpp).
function(qel_hardened_executable target)
  if(QEL_HARDENED)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/fortify_note.cpp")
  endif()
endfunction()
