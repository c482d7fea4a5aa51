# Start-up of the shell against a bare WebKitGTK program: time from exec to
# the first page loaded, and the resident memory of the whole process tree.
# Run under a display with a window manager: bench/run does it through
# tests/with-services.
pkg_check_modules(SHELL_BENCH_GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
if(NOT TARGET kelmo-bare-webview)
  pkg_check_modules(SHELL_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  add_executable(kelmo-bare-webview ${PROJECT_SOURCE_DIR}/tests/e2e/bare_webview.c)
  target_link_libraries(kelmo-bare-webview PRIVATE PkgConfig::SHELL_BENCH_WEBKIT)
endif()
add_library(shell_start_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/shell_start_probe.c)
target_link_libraries(shell_start_probe PRIVATE PkgConfig::SHELL_BENCH_GOBJECT ${CMAKE_DL_LIBS})
add_custom_target(shell_start_bench_programs ALL DEPENDS kelmo-dravik kelmo-bare-webview shell_start_probe)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/shell_start_bench
  CONTENT "#!/bin/sh\nexec ${PROJECT_SOURCE_DIR}/tests/with-services ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_start.py --shell $<TARGET_FILE:kelmo-dravik> --bare $<TARGET_FILE:kelmo-bare-webview> --probe $<TARGET_FILE:shell_start_probe> \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
