# The update path's base64 decoder against coreutils "base64 -d":
#   cmake --build build --target bench_update
add_executable(update_base64_decode ${CMAKE_CURRENT_LIST_DIR}/update_base64_decode.cpp)
target_link_libraries(update_base64_decode PRIVATE shell_core)
add_custom_target(bench_update
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/update-base64 $<TARGET_FILE:update_base64_decode>
  DEPENDS update_base64_decode
  USES_TERMINAL)
