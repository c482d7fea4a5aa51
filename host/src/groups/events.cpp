// The events group: a webview's page listeners of named events, and emitting
// to all windows or to one. The commands share the event bookkeeping of
// events.cpp.
#include "groups/registry.h"

namespace host::detail {
namespace {

template <const char* Name>
void run(AppCore& app, Call& call)
{
    route_events_command(app, call, Name);
}

constexpr char EMIT[] = "emit";
constexpr char EMIT_TO[] = "emit_to";
constexpr char LISTEN[] = "listen";
constexpr char UNLISTEN[] = "unlisten";

constexpr GroupCommandEntry COMMANDS[] = {
    {EMIT, run<EMIT>},
    {EMIT_TO, run<EMIT_TO>},
    {LISTEN, run<LISTEN>},
    {UNLISTEN, run<UNLISTEN>},
};

}  // namespace

const RegisteredGroup EVENTS_GROUP{"events", COMMANDS};

}  // namespace host::detail
