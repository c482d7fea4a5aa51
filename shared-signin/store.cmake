# The record, the session address and the other pure rules (signin_core: no
# GLib, no libsecret, so fuzzers can build it alone), and the keyring vault,
# the sign-in directory, device.lock and the sign-out marker (signin_store).
add_library(signin_core STATIC
  src/text.cpp
  src/record.cpp
  src/record_reader.cpp
  src/url.cpp
  src/clock.cpp
  src/dir.cpp
  src/marker_rule.cpp)
target_include_directories(signin_core PUBLIC include)
target_link_libraries(signin_core PUBLIC signin_env tl::expected PRIVATE kelmo_config)

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
add_library(signin_store STATIC
  src/signin_dir_fd.cpp
  src/lock.cpp
  src/marker.cpp
  src/vault.cpp
  src/libsecret_backend.cpp)
target_include_directories(signin_store PUBLIC include PRIVATE src)
target_link_libraries(signin_store PUBLIC signin_core PRIVATE PkgConfig::LIBSECRET)
