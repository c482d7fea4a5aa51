# kelmo_add_e2e_test(NAME SCRIPT [ARGS ...] [ENVIRONMENT ...] [TIMEOUT s])
# registers a Python end-to-end test that runs inside the harness. It is
# skipped (status 77) when the tests do not run as root. The test sees the
# build's service settings, PYTHONPATH with the driver library, and
# KELMO_E2E_ARTIFACTS, a folder for its screenshots, outputs and the
# harness's service logs.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELMO_E2E_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kelmo_add_e2e_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ARGS;ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 180)
  endif()
  add_test(NAME ${name}
    COMMAND ${KELMO_E2E_SOURCE_DIR}/harness -- ${Python3_EXECUTABLE} ${script} ${arg_ARGS})
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE 77
    LABELS e2e
    TIMEOUT ${arg_TIMEOUT}
    ENVIRONMENT "KELMO_SERVICE_BASE_URL=${KELMO_SERVICE_BASE_URL};KELMO_SERVICE_DOMAIN=${KELMO_SERVICE_DOMAIN};KELMO_SECOND_SERVICE_ORIGIN=${KELMO_SECOND_SERVICE_ORIGIN};KELMO_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts/${name};PYTHONPATH=${KELMO_E2E_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1;${arg_ENVIRONMENT}")
endfunction()
