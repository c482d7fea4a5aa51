# The command authority (patterns and the check) and the host's command
# groups as permission data. Plain C++, no GTK.
add_library(host_authority STATIC src/authority.cpp src/authority_check.cpp src/groups/manifests.cpp)
target_include_directories(host_authority PUBLIC include)
target_link_libraries(host_authority PUBLIC weburl tl::expected)
