# Tests of the service calls and the sign-in context: the pure reply unit,
# the HTTP client against a mock service on 127.0.0.1 (plain and TLS), and
# the sign-out against the real Secret Service.
add_executable(signin_net_tests
  net_reply_test.cpp
  net_test.cpp
  context_test.cpp
  mock_service.cpp)
target_link_libraries(signin_net_tests PRIVATE shared_signin GTest::gtest_main)
target_compile_definitions(signin_net_tests PRIVATE
  KELMO_TLS_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tls_server.py")
# Proxies from the environment must not catch the loopback test service.
# The sign-out tests share the one keyring item and so never run together.
gtest_discover_tests(signin_net_tests DISCOVERY_TIMEOUT 30 TEST_FILTER "-SignOut.*"
  PROPERTIES ENVIRONMENT "no_proxy=127.0.0.1,localhost")
gtest_discover_tests(signin_net_tests DISCOVERY_TIMEOUT 30 TEST_FILTER "SignOut.*"
  PROPERTIES ENVIRONMENT "no_proxy=127.0.0.1,localhost" RESOURCE_LOCK keyring)
