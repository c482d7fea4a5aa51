# The command groups, through the page API with the application's real
# context and capability table.
set(host_group_test_sources groups/groups_test.cpp gui.cpp)
if(NOT TARGET weburl)
  list(APPEND host_group_test_sources interim_url.cpp)
endif()
add_executable(host_group_tests ${host_group_test_sources})
target_link_libraries(host_group_tests PRIVATE host manifest signin_env GTest::gtest_main PkgConfig::HOST_TEST_BROTLI)
target_include_directories(host_group_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/src ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(host_group_tests
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" RESOURCE_LOCK host_display)
