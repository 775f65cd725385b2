# Project-wide warning set. CI configures with QEL_WARNINGS_AS_ERRORS=ON.
option(QEL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough>
  $<$<BOOL:${QEL_WARNINGS_AS_ERRORS}>:-Werror>)
