# The update path's base64 decoder against coreutils "base64 -d" (run by
# bench/run, or alone: build/bench/bench/update_base64_bench).
add_executable(update_base64_bench ${CMAKE_CURRENT_LIST_DIR}/update_base64_bench.cpp)
target_link_libraries(update_base64_bench PRIVATE shell_core)
