// Named events to pages and to the application's own listeners, and the
// events group of page commands built on them.
#include <algorithm>
#include <cctype>

#include "internal.h"

namespace host::detail {
namespace {

// The names of the events the host sends itself.
constexpr std::string_view HOST_EVENT_PREFIX = "kelmo://";

// Event names may hold letters, digits and "-/:_." only, so that a name is
// plain text wherever it is shown.
bool valid_event_name(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_' ||
              c == '.')) {
            return false;
        }
    }
    return true;
}

Result<std::string> read_event(const Call& call)
{
    auto event = call.required_text("event");
    if (!event.has_value()) {
        return event;
    }
    if (!valid_event_name(*event)) {
        return fail("invalid args `event` for command `" + call.name() +
                    "`: an event name holds letters, digits and - / : _ . only");
    }
    return event;
}

// A document's identity as its relay makes it: 32 lower-case hex digits.
bool valid_document(std::string_view document)
{
    return document.size() == 32 && std::all_of(document.begin(), document.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

// Registers or drops one handler of the calling document. Only the window's
// top document listens: events are handed to the top frame alone, so a
// frame inside the page is refused rather than left with listeners that
// never hear anything.
void listen_or_unlisten(Call& call, bool listen)
{
    auto window = call.window();
    if (!window.has_value()) {
        call.fail(window.error());
        return;
    }
    if (!call.from_top_frame()) {
        call.fail("command " + call.name() +
                  ": only a window's top document listens for events, not a frame inside it");
        return;
    }
    if (!valid_document(call.document())) {
        call.fail("command " + call.name() + ": the calling document has no identity");
        return;
    }
    auto event = read_event(call);
    if (!event.has_value()) {
        call.fail(event.error());
        return;
    }
    auto id = call.optional_u64("handler");
    if (!id.has_value()) {
        call.fail(id.error());
        return;
    }
    if (!id->has_value()) {
        call.fail("invalid args `handler` for command `" + call.name() + "`: command " + call.name() +
                  " missing required key handler");
        return;
    }
    const auto& core = AppCore::core_of(*window);
    if (!core->alive.load()) {
        call.fail("the window `" + core->label + "` no longer exists");
        return;
    }
    auto& documents = core->page_listeners;
    if (listen) {
        documents[call.document()][*event].insert(**id);
    } else if (auto by_event = documents.find(call.document()); by_event != documents.end()) {
        if (auto ids = by_event->second.find(*event); ids != by_event->second.end()) {
            ids->second.erase(**id);
            if (ids->second.empty()) {
                by_event->second.erase(ids);
            }
        }
        if (by_event->second.empty()) {
            documents.erase(by_event);
        }
    }
    call.answer(**id);
}

}  // namespace

void AppCore::deliver_event(const std::string& label, const std::string& event, const std::string& payload_text)
{
    auto window = find_window(label);
    if (!window || !window->alive.load()) {
        return;
    }
    // Normally one document, the one the top frame shows. The delivery names
    // it, and the relay raises the event only in that document.
    for (const auto& [document, by_event] : window->page_listeners) {
        auto ids = by_event.find(event);
        if (ids == by_event.end() || ids->second.empty()) {
            continue;
        }
        // The relay's world hands the event to the page's listeners; the
        // page's own policy does not apply to a script the host runs there.
        nlohmann::json message = {
            {"document", document}, {"event", event}, {"payload", payload_text}, {"ids", ids->second}};
        std::string script = "window.__kelmoRelayDeliver && window.__kelmoRelayDeliver(" +
                             message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
        webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                            RELAY_WORLD, nullptr, nullptr, nullptr, nullptr);
    }
}

bool route_events_command(AppCore& app, Call& call, std::string_view command)
{
    auto handle = app.handle();
    if (command == "listen" || command == "unlisten") {
        listen_or_unlisten(call, command == "listen");
        return true;
    }
    if (command == "emit" || command == "emit_to") {
        std::optional<std::string> target;
        if (command == "emit_to") {
            auto t = call.required_text("target");
            if (!t.has_value()) {
                call.fail(t.error());
                return true;
            }
            target = std::move(*t);
        }
        auto event = read_event(call);
        if (!event.has_value()) {
            call.fail(event.error());
            return true;
        }
        // Listeners take these for the host's own events (menu activations,
        // update progress) and cannot tell who sent one.
        if (event->starts_with(HOST_EVENT_PREFIX)) {
            call.fail("command " + call.name() + ": event names under " + std::string(HOST_EVENT_PREFIX) +
                      " are the application's own; a page cannot emit them");
            return true;
        }
        auto payload = call.optional_json("payload");
        if (!payload.has_value()) {
            call.fail(payload.error());
            return true;
        }
        auto value = payload->value_or(nullptr);
        auto sent = target.has_value() ? handle.emit_to(*target, *event, value) : handle.emit(*event, value);
        if (!sent.has_value()) {
            call.fail(sent.error());
            return true;
        }
        call.answer(nullptr);
        return true;
    }
    return false;
}

}  // namespace host::detail
