# The command channel's round trip and throughput against a bare scheme
# handler, measured in page script (needs a display: run it under
# tests/with-services).
if(TARGET host)
  pkg_check_modules(HOST_BENCH_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
  set(host_bench_sources ${CMAKE_CURRENT_SOURCE_DIR}/host_channel_bench.cpp
                         ${PROJECT_SOURCE_DIR}/tests/host/gui.cpp)
  add_executable(host_channel_bench ${host_bench_sources})
  target_link_libraries(host_channel_bench PRIVATE host PkgConfig::HOST_BENCH_BROTLI)
  target_compile_definitions(host_channel_bench PRIVATE KELMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
