# The shell's sign-in workers against the real Secret Service (they share
# its one keyring item) and a mock service on 127.0.0.1, the mode scan, and
# lock holders ended by signals.
add_executable(shell_signin_tests
  signin/workers_test.cpp
  signin/signals_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/shared-signin/mock_service.cpp)
target_include_directories(shell_signin_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shared-signin)
target_link_libraries(shell_signin_tests PRIVATE shell_signin GTest::gtest_main)
gtest_discover_tests(shell_signin_tests TEST_FILTER "SigninWorkers.*"
  PROPERTIES ENVIRONMENT "no_proxy=127.0.0.1,localhost" RESOURCE_LOCK keyring)
gtest_discover_tests(shell_signin_tests TEST_FILTER "-SigninWorkers.*")

# forget_shared on the host's pools.
add_executable(shell_signin_command_tests signin/commands_test.cpp)
target_link_libraries(shell_signin_command_tests PRIVATE shell_commands GTest::gtest_main)
gtest_discover_tests(shell_signin_command_tests)
