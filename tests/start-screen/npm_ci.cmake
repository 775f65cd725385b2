# Installs the start-page tests' pinned dependencies with `npm ci` into DIR, unless what is
# installed there already matches package-lock.json.
#   cmake -DNPM=<npm> -DDIR=<dir with package.json and package-lock.json> -P npm_ci.cmake
set(installed "${DIR}/node_modules/.package-lock.json")
if(EXISTS "${installed}" AND NOT "${DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "node modules are up to date")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DIR}")
endif()
