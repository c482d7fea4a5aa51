# Windows opened and closed in cycles by the real shell, and the growth of its
# resident memory per cycle. Runs inside the end-to-end harness, so it needs
# root (as the end-to-end tests do); otherwise the harness skips with 77.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/window_cycles_bench
  CONTENT "#!/bin/sh\nexport KELMO_SERVICE_BASE_URL='${KELMO_SERVICE_BASE_URL}' KELMO_SERVICE_DOMAIN='${KELMO_SERVICE_DOMAIN}' KELMO_SECOND_SERVICE_ORIGIN='${KELMO_SECOND_SERVICE_ORIGIN}' PYTHONDONTWRITEBYTECODE=1\nexec ${Python3_EXECUTABLE} '${CMAKE_CURRENT_LIST_DIR}/window_cycles.py' --shell '$<TARGET_FILE:kelmo-dravik>' \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
