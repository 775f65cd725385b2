# Deployment values. Each is compiled into the program; a deployment or a test build sets
# its own with -D. Their names and meaning are stable: test builds and probes rely on them.

set(QEL_HOSTED_HOST "qel.app" CACHE STRING
  "Host name of the hosted application; the hosted origin is https://<host>")
set(QEL_APP_IDENTIFIER "app.qel.desktop" CACHE STRING
  "Reverse-domain application identifier (per-user folders, single-instance names, scheme registration)")
set(QEL_FALLBACK_MANIFEST_ORIGIN "https://downloads.qel.app" CACHE STRING
  "Origin of the static fallback update manifest")
# The default is the release key (base64 of the two-line minisign public-key file); its secret
# half is kept offline and never committed.
set(QEL_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTZEMTcyMkU0MjNFQThDMgpSV1RDcUQ1Q0xuTFI1aDYyeWhoUnpPakR6U0xCZ1ZXTjlTS0dZUzBYNUlDZG1XTUtNc2NlaHpRZgo="
  CACHE STRING "minisign public key that signs installers: base64 of the two-line public-key file")
set(QEL_TEST_TRUST_CERT "" CACHE FILEPATH
  "PEM certificate trusted for TLS by test and demo builds only; never set for a release build")

string(TOUPPER "${CMAKE_BUILD_TYPE}" _qel_build_type)

# The demo signing key (demo/update-signing) has its secret half in the repository, so that
# tests can sign installers; a release build must never accept what it signs.
execute_process(
  COMMAND base64 -w0 "${PROJECT_SOURCE_DIR}/demo/update-signing/demo-update.pub"
  OUTPUT_VARIABLE _qel_demo_pubkey RESULT_VARIABLE _qel_base64_status)
if(NOT _qel_base64_status EQUAL 0)
  message(FATAL_ERROR "cannot read the demo signing key demo/update-signing/demo-update.pub")
endif()
if(QEL_UPDATER_PUBKEY STREQUAL _qel_demo_pubkey AND
   _qel_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
  message(FATAL_ERROR
    "QEL_UPDATER_PUBKEY is the demo signing key in a ${CMAKE_BUILD_TYPE} build. A release build "
    "must never accept installers signed by a key whose secret half is public.")
endif()
if(QEL_TEST_TRUST_CERT)
  if(_qel_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
    message(FATAL_ERROR
      "QEL_TEST_TRUST_CERT is set for a ${CMAKE_BUILD_TYPE} build. A release build must never "
      "trust a test certificate: unset QEL_TEST_TRUST_CERT or use a Debug (test/demo) build.")
  endif()
  if(NOT EXISTS "${QEL_TEST_TRUST_CERT}")
    message(FATAL_ERROR "QEL_TEST_TRUST_CERT names a file that does not exist: ${QEL_TEST_TRUST_CERT}")
  endif()
  file(READ "${QEL_TEST_TRUST_CERT}" QEL_TEST_TRUST_CERT_PEM)
  if(NOT QEL_TEST_TRUST_CERT_PEM MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "QEL_TEST_TRUST_CERT is not a PEM certificate: ${QEL_TEST_TRUST_CERT}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QEL_TEST_TRUST_CERT}")
else()
  set(QEL_TEST_TRUST_CERT_PEM "")
endif()

foreach(_qel_var QEL_HOSTED_HOST QEL_APP_IDENTIFIER QEL_FALLBACK_MANIFEST_ORIGIN)
  if("${${_qel_var}}" STREQUAL "")
    message(FATAL_ERROR "${_qel_var} must not be empty")
  endif()
endforeach()

set(QEL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/config/deployment.hpp.in"
               "${QEL_GENERATED_DIR}/qel/deployment.hpp" @ONLY)
