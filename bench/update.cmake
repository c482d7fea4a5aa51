# The update path's base64 decoder against coreutils "base64 -d" (run by
# bench/run, or alone: build/bench/bench/update_base64_bench).
add_executable(update_base64_bench ${CMAKE_CURRENT_LIST_DIR}/update_base64_bench.cpp)
target_link_libraries(update_base64_bench PRIVATE shell_core)

# A 64 MiB installer sent from a page through the command channel against a
# bare custom-scheme handler (needs a display: tests/with-services).
pkg_check_modules(UPDATE_BENCH_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(update_channel_bench
  ${CMAKE_CURRENT_LIST_DIR}/update_channel_bench.cpp
  ${PROJECT_SOURCE_DIR}/src/update/commands.cpp
  ${PROJECT_SOURCE_DIR}/tests/host/gui.cpp)
target_include_directories(update_channel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/host)
target_link_libraries(update_channel_bench PRIVATE host shell_core shared_signin PkgConfig::UPDATE_BENCH_BROTLI)

# The verification of a 64 MiB installer: its private copy hashed as it is
# written against hashing the download in place (needs the minisign
# command).
add_executable(update_install_bench ${CMAKE_CURRENT_LIST_DIR}/update_install_bench.cpp)
target_link_libraries(update_install_bench PRIVATE shell_core)
