# Deep links and the single-instance guard: the registrar, the guard and qel Desktop's part.
# Included from src/CMakeLists.txt (the deep-link tests include it when it is not yet).
include_guard(GLOBAL)

add_library(qel_deep_links STATIC
  "${PROJECT_SOURCE_DIR}/runtime/deep_link.cpp"
  "${PROJECT_SOURCE_DIR}/runtime/hand_over.cpp"
  "${PROJECT_SOURCE_DIR}/runtime/process_args.cpp"
  "${PROJECT_SOURCE_DIR}/src/lib/deep_links.cpp")
target_link_libraries(qel_deep_links PUBLIC qel_runtime qel_url PRIVATE qel_warnings)
if(QEL_WITH_GTK)
  # The desktop's own forms: the socket guard and the desktop-entry registration.
  target_sources(qel_deep_links PRIVATE
    "${PROJECT_SOURCE_DIR}/runtime/linux/single_instance.cpp"
    "${PROJECT_SOURCE_DIR}/runtime/linux/deep_link_linux.cpp")
  target_compile_definitions(qel_deep_links PUBLIC QEL_DEEP_LINKS_LINUX=1)
endif()
