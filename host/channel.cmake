# The decoding of the command channel's requests (head and body) over plain
# strings. No GTK: tested and fuzzed on its own.
find_package(nlohmann_json REQUIRED)
add_library(host_channel STATIC src/channel_request.cpp)
target_include_directories(host_channel PUBLIC include)
target_link_libraries(host_channel PUBLIC weburl host_authority nlohmann_json::nlohmann_json tl::expected)
