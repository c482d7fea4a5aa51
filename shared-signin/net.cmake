# The service calls: a pure unit for request bodies and reply tests (no
# network, no curl; fuzzers feed it bodies) and the HTTP client over libcurl,
# which it loads when the first request is made.
find_package(nlohmann_json REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(signin_reply STATIC src/net_reply.cpp)
target_include_directories(signin_reply PUBLIC include)
target_link_libraries(signin_reply PUBLIC tl::expected nlohmann_json::nlohmann_json)

add_library(signin_net STATIC src/net.cpp)
target_include_directories(signin_net PUBLIC include)
# libcurl is opened at the first request, not linked: only its header is used.
target_include_directories(signin_net PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(signin_net PUBLIC signin_reply PRIVATE kelmo_config ${CMAKE_DL_LIBS})

# The sign-in context and the sign-out everywhere, over the calls and the store.
add_library(shared_signin STATIC src/context.cpp)
target_include_directories(shared_signin PUBLIC include)
target_link_libraries(shared_signin PUBLIC signin_net signin_store signin_env)
