# Tests of the command authority and the command groups' permission data.
# Plain C++: no display needed.
set(host_authority_test_sources authority_patterns_test.cpp group_manifests_test.cpp)
if(TARGET weburl)
  # The check reads parsed URLs, so its table needs the URL parser.
  list(APPEND host_authority_test_sources authority_check_test.cpp)
endif()
add_executable(host_authority_tests ${host_authority_test_sources})
target_link_libraries(host_authority_tests PRIVATE host_authority GTest::gtest_main)
gtest_discover_tests(host_authority_tests)
