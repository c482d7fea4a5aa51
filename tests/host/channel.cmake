# Tests of the channel's request decoding. Plain C++: no display needed.
add_executable(host_channel_tests channel_request_test.cpp)
target_link_libraries(host_channel_tests PRIVATE host_channel GTest::gtest_main)
gtest_discover_tests(host_channel_tests)
