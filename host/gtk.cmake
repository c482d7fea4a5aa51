# The GTK 3 / WebKitGTK 4.1 layer: application, windows and webviews, the
# command channel, events to pages, the asset scheme and the task runtime.
pkg_check_modules(HOST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libbrotlidec)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)

kelmo_embed_text(${CMAKE_CURRENT_BINARY_DIR}/generated/host/relay_js.h relay_js
                 ${CMAKE_CURRENT_SOURCE_DIR}/scripts/relay.js NAMESPACE host::embedded)

add_library(host STATIC
  src/app.cpp
  src/assets.cpp
  src/call.cpp
  src/channel.cpp
  src/events.cpp
  src/groups/app.cpp
  src/groups/events.cpp
  src/groups/images.cpp
  src/groups/menus.cpp
  src/groups/paths.cpp
  src/groups/registry.cpp
  src/groups/resource_table.cpp
  src/groups/resources.cpp
  src/groups/webviews.cpp
  src/groups/windows.cpp
  src/main_loop.cpp
  src/runtime.cpp
  src/window.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/host/relay_js.h)
target_include_directories(host PUBLIC include PRIVATE src ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(host PUBLIC host_authority host_channel host_page_api weburl tl::expected nlohmann_json::nlohmann_json
                      PkgConfig::HOST_GTK Threads::Threads PRIVATE signin_env)
