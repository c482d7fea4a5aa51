# The host layer's tests. The GUI tests run under the Xvfb display of
# tests/with-services. GTK and WebKit keep allocations until exit, so leak
# detection is off for this binary under the sanitizers.
pkg_check_modules(HOST_TEST_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
set(host_test_sources
  app_test.cpp
  call_test.cpp
  channel_test.cpp
  gui.cpp
  remote_test.cpp
  runtime_test.cpp
  window_test.cpp)
add_executable(host_tests ${host_test_sources})
target_link_libraries(host_tests PRIVATE host GTest::gtest_main PkgConfig::HOST_TEST_BROTLI)
target_include_directories(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/src)
target_compile_definitions(host_tests PRIVATE KELMO_HOST_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
gtest_discover_tests(host_tests
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" RESOURCE_LOCK host_display)

# The window sizes on Wayland too, on the headless weston of tests/with-services.
add_test(NAME WindowTest.InnerSizeIsTheWebviewsArea.wayland
         COMMAND host_tests --gtest_filter=WindowTest.InnerSizeIsTheWebviewsArea)
set_tests_properties(WindowTest.InnerSizeIsTheWebviewsArea.wayland PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;GDK_BACKEND=wayland;WAYLAND_DISPLAY=wayland-kelmo"
  RESOURCE_LOCK host_wayland)
