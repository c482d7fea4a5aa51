# Building the application context: the whole manifest, directly and on its
# own 8 MiB-stack thread as the entry point runs it.
find_package(benchmark REQUIRED)
add_executable(manifest_bench ${CMAKE_CURRENT_LIST_DIR}/manifest_bench.cpp)
target_link_libraries(manifest_bench PRIVATE manifest benchmark::benchmark)
