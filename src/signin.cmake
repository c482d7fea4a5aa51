# The shell's side of the shared sign-in that needs no window: the workers
# of the page commands, the command-line modes and what ends a lock holder
# on a signal. The executable links it for the modes, the window module for
# the workers.
add_library(shell_signin STATIC signin/workers.cpp signin/modes.cpp signin/signals.cpp)
target_include_directories(shell_signin PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_signin PUBLIC shared_signin tl::expected shell_core)
