# The page API script as a plain library with no GTK dependency, so that the
# manifest can list it without linking the window layer.
kelmo_embed_text(${CMAKE_CURRENT_BINARY_DIR}/generated/host/page_api_js.h page_api_js
                 ${CMAKE_CURRENT_SOURCE_DIR}/scripts/page_api.js NAMESPACE host::embedded)
add_library(host_page_api STATIC src/page_api.cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/host/page_api_js.h)
target_include_directories(host_page_api PUBLIC include PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
