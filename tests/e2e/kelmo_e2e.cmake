# kelmo_add_e2e_test(NAME SCRIPT [ARGS ...] [ENVIRONMENT ...] [TIMEOUT s])
# registers a Python end-to-end test that runs inside the harness. It is
# skipped (status 77) when the tests do not run as root. The test sees the
# build's service settings, PYTHONPATH with the driver library, and
# KELMO_E2E_ARTIFACTS, a folder for its screenshots, outputs and the
# harness's service logs. Any folder may include this file and call it.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELMO_E2E_PYTHON "${Python3_EXECUTABLE}" CACHE INTERNAL "Python of the end-to-end tests")

# The environment that the harness needs: the build's service settings.
function(kelmo_e2e_service_environment out)
  set(${out}
    "KELMO_SERVICE_BASE_URL=${KELMO_SERVICE_BASE_URL};KELMO_SERVICE_DOMAIN=${KELMO_SERVICE_DOMAIN};KELMO_SECOND_SERVICE_ORIGIN=${KELMO_SECOND_SERVICE_ORIGIN};PYTHONDONTWRITEBYTECODE=1"
    PARENT_SCOPE)
endfunction()

function(kelmo_add_e2e_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ARGS;ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 180)
  endif()
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  kelmo_e2e_service_environment(service_env)
  add_test(NAME ${name} COMMAND ${here}/harness -- ${KELMO_E2E_PYTHON} ${script} ${arg_ARGS})
  # Each test runs a display, a bus, a keyring, the mock and one or more
  # webview processes: weigh it as several cores, so that a parallel run
  # keeps the machine responsive enough for the tests' own timing.
  set_tests_properties(${name} PROPERTIES
    PROCESSORS 3
    SKIP_RETURN_CODE 77
    LABELS e2e
    TIMEOUT ${arg_TIMEOUT}
    ENVIRONMENT "${service_env};KELMO_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts/${name};PYTHONPATH=${here};${arg_ENVIRONMENT}")
endfunction()
