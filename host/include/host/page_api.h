// The host's page API script: the one script, injected into every frame at
// document start in the page's own world, that defines the page's global
// object with `invoke(name, args)` and the event functions.
#pragma once

#include <string_view>

namespace host {

// The script text, embedded at build time. Static storage; never freed.
std::string_view page_api_script();

}  // namespace host

namespace host {

// The name of the page API's global object on window.
inline constexpr std::string_view PAGE_API_GLOBAL = "__KELMO_HOST__";

}  // namespace host
