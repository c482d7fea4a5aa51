// The resources group: a page lets go of an image or a menu it made. A menu
// or an image still in use elsewhere (an item in a shown menu, an icon)
// stays alive there; only the page's handle ends.
#include "groups/resource_table.h"

namespace host::detail {
namespace {

void release(AppCore& app, Call& call)
{
    auto rid = required_u64(call, "rid");
    if (!rid.has_value()) {
        call.fail(rid.error());
        return;
    }
    if (!resources_of(app).remove(*rid)) {
        call.fail("resource id " + std::to_string(*rid) + " not found");
        return;
    }
    call.answer(nullptr);
}

constexpr GroupCommandEntry COMMANDS[] = {
    {"release", release},
};

}  // namespace

const RegisteredGroup RESOURCES_GROUP{"resources", COMMANDS};

}  // namespace host::detail
