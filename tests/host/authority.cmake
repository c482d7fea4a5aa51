# Tests of the command authority and the command groups' permission data.
# Plain C++: no display needed.
add_executable(host_authority_tests authority_patterns_test.cpp authority_check_test.cpp groups/manifests_test.cpp)
target_link_libraries(host_authority_tests PRIVATE host_authority GTest::gtest_main)
gtest_discover_tests(host_authority_tests)
