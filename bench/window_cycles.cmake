# Windows opened and closed in cycles by the real shell, and the growth of its
# resident memory per cycle, beside a plain WebKitGTK program doing the same as
# the baseline. Runs inside the end-to-end harness, so it needs root (as the
# end-to-end tests do); otherwise the harness skips with 77.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
pkg_check_modules(WINDOW_CYCLES_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(kelmo-window-cycles-bare ${CMAKE_CURRENT_LIST_DIR}/window_cycles_bare.c)
target_link_libraries(kelmo-window-cycles-bare PRIVATE PkgConfig::WINDOW_CYCLES_WEBKIT)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/window_cycles_bench
  CONTENT "#!/bin/sh\nexport KELMO_SERVICE_BASE_URL='${KELMO_SERVICE_BASE_URL}' KELMO_SERVICE_DOMAIN='${KELMO_SERVICE_DOMAIN}' KELMO_SECOND_SERVICE_ORIGIN='${KELMO_SECOND_SERVICE_ORIGIN}' PYTHONDONTWRITEBYTECODE=1\nexec ${Python3_EXECUTABLE} '${CMAKE_CURRENT_LIST_DIR}/window_cycles.py' --shell '$<TARGET_FILE:kelmo-dravik>' --bare '$<TARGET_FILE:kelmo-window-cycles-bare>' \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
