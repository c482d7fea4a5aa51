# The shell's sign-in workers against the real Secret Service (they share
# its one keyring item) and a mock service on 127.0.0.1, and the mode scan.
add_executable(shell_signin_tests
  signin_workers_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/shared-signin/mock_service.cpp)
target_include_directories(shell_signin_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shared-signin)
target_link_libraries(shell_signin_tests PRIVATE shell_signin GTest::gtest_main)
gtest_discover_tests(shell_signin_tests TEST_FILTER "SigninWorkers.*"
  PROPERTIES ENVIRONMENT "no_proxy=127.0.0.1,localhost" RESOURCE_LOCK keyring)
gtest_discover_tests(shell_signin_tests TEST_FILTER "-SigninWorkers.*")

# forget_shared on the host's pools; it lives in the window module, so the
# test builds the module's sign-in command sources itself.
add_executable(shell_signin_command_tests
  signin_commands_test.cpp
  ${PROJECT_SOURCE_DIR}/src/signin_commands.cpp
  ${PROJECT_SOURCE_DIR}/src/commands.cpp)
target_include_directories(shell_signin_command_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(shell_signin_command_tests PRIVATE host shell_core shell_signin weburl GTest::gtest_main)
gtest_discover_tests(shell_signin_command_tests)
