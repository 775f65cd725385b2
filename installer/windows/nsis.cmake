# qel_nsis_installer(<target> PROGRAM <program target> VERSION <version> OUTPUT <file>
#                    [BESIDE <file name>...] [DEPENDS <file or target>...])
#
# Builds a per-user installer of the program with makensis from qel-desktop.nsi: the program
# is installed as qel-desktop.exe, with the BESIDE files next to it, taken from the program's
# own output folder (DEPENDS names what puts them there when the program's build does not).
# The installer's version resource carries VERSION. In a build that trusts the demo signing key
# (test and demo builds) the installer is also signed with it, as the release of VERSION for
# windows-x86_64, into <file>.minisig; any other build leaves signing to
# scripts/release-windows.sh and the deployment's own key.
include_guard(GLOBAL)

find_program(QEL_MAKENSIS makensis)
if(NOT QEL_MAKENSIS)
  message(FATAL_ERROR "makensis not found: install Debian's nsis (scripts/setup-debian.sh)")
endif()
find_program(QEL_MINISIGN minisign)

set(QEL_INSTALLER_PUBLISHER "qel" CACHE STRING "Publisher named by the installer and its uninstall entry")

function(qel_nsis_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;VERSION;OUTPUT" "BESIDE;DEPENDS")
  if(NOT arg_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "qel_nsis_installer: ${arg_VERSION} is not a semantic version")
  endif()
  set(quad "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qel-desktop.nsi")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(program_dir "$<TARGET_FILE_DIR:${arg_PROGRAM}>")

  # The files beside the program, and the lines that list them in installed-files.txt.
  set(files "")
  set(listed "")
  foreach(name IN LISTS arg_BESIDE)
    if(name MATCHES "[\"$\\\\/:]")
      message(FATAL_ERROR "qel_nsis_installer: ${name} is not a plain file name")
    endif()
    string(APPEND files "File \"/oname=${name}\" \"${program_dir}/${name}\"\n")
    string(APPEND listed "FileWriteUTF16LE $0 \"${name}$\\r$\\n\"\n")
  endforeach()
  file(GENERATE OUTPUT "${work}/payload-files.nsh" CONTENT "${files}")
  file(GENERATE OUTPUT "${work}/payload-list.nsh" CONTENT "${listed}")

  set(commands
    COMMAND "${QEL_MAKENSIS}" -V2 -INPUTCHARSET UTF8 -NOCD
      "-DPRODUCT=${QEL_PRODUCT_NAME}"
      "-DPUBLISHER=${QEL_INSTALLER_PUBLISHER}"
      "-DIDENTIFIER=${QEL_APP_IDENTIFIER}"
      "-DVERSION=${arg_VERSION}"
      "-DVERSION_QUAD=${quad}"
      "-DPROGRAM=$<TARGET_FILE:${arg_PROGRAM}>"
      "-DPAYLOAD_FILES=${work}/payload-files.nsh"
      "-DPAYLOAD_LIST=${work}/payload-list.nsh"
      "-DHELPER=$<TARGET_FILE:qel-setup-helper>"
      "-DICON=${QEL_ICON_FILE}"
      "-DOUTFILE=${arg_OUTPUT}"
      "${script}")
  set(outputs "${arg_OUTPUT}")
  if(QEL_UPDATER_PUBKEY STREQUAL _qel_demo_pubkey)
    if(NOT QEL_MINISIGN)
      message(FATAL_ERROR "minisign not found: install Debian's minisign (scripts/setup-debian.sh)")
    endif()
    list(APPEND commands
      COMMAND sh -c "exec \"$0\" \"$@\" >/dev/null"
              "${PROJECT_SOURCE_DIR}/demo/update-signing/sign-update.sh" "${arg_OUTPUT}"
              "${arg_VERSION}" windows-x86_64 "${QEL_APP_IDENTIFIER}")
    list(APPEND outputs "${arg_OUTPUT}.minisig")
  endif()
  add_custom_command(OUTPUT ${outputs}
    ${commands}
    DEPENDS "${script}" "${QEL_ICON_FILE}" "${work}/payload-files.nsh"
            "${work}/payload-list.nsh" qel-setup-helper ${arg_PROGRAM} ${arg_DEPENDS}
    COMMENT "Building the installer ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
  add_dependencies(${target} qel_windows_icon)
endfunction()
