# The shell program: kelmo-dravik, which links no GTK or WebKitGTK library,
# and its private window module, which it loads with dlopen once a window is
# wanted. The start-up hand-off needs no window and is a library of its own.
include(GNUInstallDirs)

add_library(shell_handoff STATIC signin/start_session.cpp)
target_include_directories(shell_handoff PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_handoff PUBLIC tl::expected PRIVATE shared_signin shell_core)
include(${CMAKE_CURRENT_LIST_DIR}/signin.cmake)

# The page script with the service's domain and the name of the host's page
# API global written in. The name is read from the host's header, so that
# the two cannot drift apart.
file(STRINGS ${PROJECT_SOURCE_DIR}/host/include/host/page_api.h page_api_line
     REGEX "PAGE_API_GLOBAL = \"[A-Za-z_$][A-Za-z0-9_$]*\"")
string(REGEX REPLACE ".*PAGE_API_GLOBAL = \"([^\"]+)\".*" "\\1" KELMO_PAGE_API_GLOBAL "${page_api_line}")
if(NOT KELMO_PAGE_API_GLOBAL)
  message(FATAL_ERROR "the host's page API global name was not found in host/page_api.h")
endif()
set(shell_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(scripts/bridge.js ${shell_generated}/bridge.js @ONLY)
kelmo_embed_text(${shell_generated}/bridge_js.h BRIDGE_SCRIPT ${shell_generated}/bridge.js)

# The page commands, a library of their own so that their tests can build an
# application around them.
add_library(shell_commands STATIC commands.cpp own_page.cpp speech/commands.cpp windows/commands.cpp update/commands.cpp ${shell_generated}/bridge_js.h)
target_include_directories(shell_commands PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${shell_generated})
target_link_libraries(shell_commands PUBLIC host PRIVATE shell_core shared_signin weburl)
target_sources(shell_commands PRIVATE signin/commands.cpp)
target_link_libraries(shell_commands PUBLIC shell_signin)

add_library(kelmo-dravik-window MODULE
  app_setup.cpp
  window_main.cpp
  signin/signout_watch.cpp
  ${shell_generated}/bridge_js.h)
set_target_properties(kelmo-dravik-window PROPERTIES PREFIX "" SUFFIX ".so"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(kelmo-dravik-window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${shell_generated})
target_link_libraries(kelmo-dravik-window PRIVATE shell_commands host manifest shell_core shell_handoff shell_signin shared_signin weburl)
# Only the entry point is exported; the static libraries inside stay private
# to the module.
target_link_options(kelmo-dravik-window PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)

# The executable finds the module beside itself (the build tree) or in the
# private library folder it is installed into.
set(window_module_dir ${CMAKE_INSTALL_LIBDIR}/kelmo-dravik)
file(RELATIVE_PATH window_module_relative ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${window_module_dir})
add_executable(kelmo-dravik main.cpp)
target_compile_definitions(kelmo-dravik PRIVATE KELMO_WINDOW_MODULE_RELATIVE_DIR="${window_module_relative}")
pkg_check_modules(KELMO_ENTRY_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(kelmo-dravik PRIVATE shell_core shell_signin shared_signin weburl signin_env manifest_identity
                      PkgConfig::KELMO_ENTRY_GLIB ${CMAKE_DL_LIBS})
add_dependencies(kelmo-dravik kelmo-dravik-window)

install(TARGETS kelmo-dravik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kelmo-dravik-window LIBRARY DESTINATION ${window_module_dir})
