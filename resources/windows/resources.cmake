# The executable resources of qel Desktop on Windows: the application icon (drawn at build time
# by make_icon.py), the application manifest and the version information, all from the
# project's version and the deployment values. qel_windows_resources(target) gives a program
# these resources and makes it a GUI-subsystem program (no console window).
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QEL_PRODUCT_NAME "qel")
set(QEL_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(QEL_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

set(qel_resources_dir "${CMAKE_BINARY_DIR}/resources/windows")
set(QEL_ICON_FILE "${qel_resources_dir}/qel.ico")
set(QEL_MANIFEST_FILE "${qel_resources_dir}/qel.exe.manifest")

add_custom_command(OUTPUT "${QEL_ICON_FILE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${qel_resources_dir}"
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_LIST_DIR}/make_icon.py" "${QEL_ICON_FILE}"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make_icon.py"
  COMMENT "Drawing the application icon")
add_custom_target(qel_windows_icon DEPENDS "${QEL_ICON_FILE}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/qel.exe.manifest" "${QEL_MANIFEST_FILE}" @ONLY)

function(qel_windows_resources target)
  set(QEL_EXECUTABLE_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
  set(rc_in "${qel_resources_dir}/${target}.rc.in")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qel.rc.in" "${rc_in}" @ONLY)
  # The executable's name is known only at generation time.
  file(GENERATE OUTPUT "${qel_resources_dir}/${target}.rc" INPUT "${rc_in}")
  target_sources(${target} PRIVATE "${qel_resources_dir}/${target}.rc")
  set_source_files_properties("${qel_resources_dir}/${target}.rc" PROPERTIES
    OBJECT_DEPENDS "${QEL_ICON_FILE};${QEL_MANIFEST_FILE}")
  add_dependencies(${target} qel_windows_icon)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
