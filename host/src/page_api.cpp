/*
 * Hands out the embedded page API script as a string view.
 */
#include "host/page_api.h"

#include "host/page_api_js.h"

namespace host {

std::string_view page_api_script()
{
    return embedded::page_api_js;
}

}  // namespace host
