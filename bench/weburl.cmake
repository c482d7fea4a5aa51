# URL parsing: ns per URL for weburl::parse against libcurl's URL API over
# the same inputs.
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
add_executable(weburl_bench ${CMAKE_CURRENT_LIST_DIR}/weburl_bench.cpp)
target_include_directories(weburl_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/weburl)
target_link_libraries(weburl_bench PRIVATE weburl CURL::libcurl nlohmann_json::nlohmann_json)
target_compile_definitions(weburl_bench PRIVATE KELMO_URLTESTDATA="${KELMO_SHARED_DIR}/wpt/urltestdata.json")
