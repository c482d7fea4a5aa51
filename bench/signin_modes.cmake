# The sign-in state mode against `secret-tool lookup` of the same item, on a
# throwaway Secret Service (run by bench/run, or alone:
# build/bench/bench/signin_modes_bench).
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/signin_modes_bench
  CONTENT "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/tests/with-services' python3 '${CMAKE_CURRENT_LIST_DIR}/signin_modes_bench.py' '$<TARGET_FILE:kelmo-dravik>' \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
