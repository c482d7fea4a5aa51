# Tests of the record, vault, sign-in directory, lock, marker and session
# address. Tests named KeyringVault.* use the one keyring item of the real
# Secret Service (tests/with-services) and run one at a time.
add_executable(signin_store_helper store_helper.cpp)
target_link_libraries(signin_store_helper PRIVATE signin_store PkgConfig::LIBSECRET)

add_executable(signin_store_tests
  record_test.cpp
  url_test.cpp
  dir_test.cpp
  marker_test.cpp
  lock_test.cpp
  vault_test.cpp)
target_include_directories(signin_store_tests PRIVATE ${PROJECT_SOURCE_DIR}/shared-signin/src)
target_link_libraries(signin_store_tests PRIVATE signin_store kelmo_config GTest::gtest_main)
target_compile_definitions(signin_store_tests PRIVATE SIGNIN_STORE_HELPER="$<TARGET_FILE:signin_store_helper>")
add_dependencies(signin_store_tests signin_store_helper)

gtest_discover_tests(signin_store_tests TEST_FILTER "KeyringVault.*" PROPERTIES RESOURCE_LOCK keyring)
gtest_discover_tests(signin_store_tests TEST_FILTER "-KeyringVault.*")
