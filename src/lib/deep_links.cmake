# Deep links and the single-instance guard: the registrar, the guard and qel Desktop's part.
# Included from src/CMakeLists.txt (the deep-link tests include it when it is not yet).
include_guard(GLOBAL)

# The hand-over record, shared by the guard and the launcher.
add_library(qel_hand_over STATIC "${PROJECT_SOURCE_DIR}/runtime/hand_over.cpp")
target_include_directories(qel_hand_over PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(qel_hand_over PRIVATE qel_warnings)

add_library(qel_deep_links STATIC
  "${PROJECT_SOURCE_DIR}/runtime/deep_link.cpp"
  "${PROJECT_SOURCE_DIR}/runtime/process_args.cpp"
  "${PROJECT_SOURCE_DIR}/src/lib/deep_links.cpp")
target_link_libraries(qel_deep_links PUBLIC qel_runtime qel_url qel_hand_over PRIVATE qel_warnings)
if(QEL_WITH_GTK)
  # The rendezvous socket alone, with nothing but the C library beneath it: the launcher
  # hands over on it before the rest of the program is loaded.
  add_library(qel_instance_socket STATIC "${PROJECT_SOURCE_DIR}/runtime/linux/instance_socket.cpp")
  target_link_libraries(qel_instance_socket PUBLIC qel_hand_over PRIVATE qel_warnings)

  # The desktop's own forms: the socket guard and the desktop-entry registration, checked
  # the way the desktop reads it (GIO).
  pkg_check_modules(QEL_DEEP_LINK_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
  target_sources(qel_deep_links PRIVATE
    "${PROJECT_SOURCE_DIR}/runtime/linux/file_replace.cpp"
    "${PROJECT_SOURCE_DIR}/runtime/linux/single_instance.cpp"
    "${PROJECT_SOURCE_DIR}/runtime/linux/deep_link_linux.cpp")
  target_link_libraries(qel_deep_links PUBLIC qel_instance_socket
    PRIVATE PkgConfig::QEL_DEEP_LINK_GIO)
  target_compile_definitions(qel_deep_links PUBLIC QEL_DEEP_LINKS_LINUX=1)
endif()
