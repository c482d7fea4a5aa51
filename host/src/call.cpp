// Argument readers and the exactly-once reply of a call.
#include "host/call.h"

#include <cmath>
#include <limits>

#include "internal.h"

namespace host {

using nlohmann::json;

// Carries one command call: hands out its arguments as typed values and sends its single reply.
// The argument readers go through member(), which settles what counts as present, and return
// errors as text for the handler to pass on. answer(), fail() and the destructor all have to win
// the responder's claim() before delivering, so whichever comes first decides the reply and later
// ones do nothing. Moving a call takes its responder along, and the emptied one stays silent.
Call::Call(std::string name, Payload payload, Caller caller, std::shared_ptr<detail::AppCore> app,
           std::shared_ptr<detail::Responder> responder)
    : m_name(std::move(name))
    , m_payload(std::move(payload))
    , m_caller(std::move(caller))
    , m_app(std::move(app))
    , m_responder(std::move(responder))
{
}

Call::~Call()
{
    // A moved-from call has no responder; any other call that nobody
    // answered still settles the page's promise.
    if (m_responder && m_responder->claim()) {
        m_responder->deliver(false, json(m_name + ": the command ended without an answer").dump());
    }
}

AppHandle Call::app() const
{
    return AppHandle(m_app);
}

Result<WindowHandle> Call::window() const
{
    if (!m_caller.window.has_value()) {
        return host::fail("command " + m_name + ": the calling webview is not a window");
    }
    return *m_caller.window;
}

std::string Call::invalid(std::string_view key, std::string_view reason) const
{
    return "invalid args `" + std::string(key) + "` for command `" + m_name + "`: " + std::string(reason);
}

std::string Call::state_error(std::string_view argument) const
{
    return "state not managed for field `" + std::string(argument) + "` on command `" + m_name +
           "`; register it with manage()";
}

// There are three outcomes: an error when the payload is bytes or not an object, a null pointer
// when the key is absent or holds null, and otherwise a pointer into m_payload. Callers must check
// for the error first and for the null pointer next. For "id", both {} and {"id":null} give the
// null pointer.
Result<const json*> Call::member(std::string_view key) const
{
    const auto* value = std::get_if<json>(&m_payload);
    if (value == nullptr) {
        return host::fail("command " + m_name + " expected a value for key " + std::string(key) +
                          " but the call carried a byte payload");
    }
    if (!value->is_object()) {
        return host::fail(invalid(key, "the arguments are not an object"));
    }
    auto it = value->find(key);
    if (it == value->end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// The view borrows the string inside the payload, so it must not outlive this call; required_text
// returns a copy instead.
Result<std::string_view> Call::required_text_view(std::string_view key) const
{
    auto m = member(key);
    if (!m.has_value()) {
        return host::fail(m.error());
    }
    if (*m == nullptr) {
        return host::fail(invalid(key, "command " + m_name + " missing required key " + std::string(key)));
    }
    if (!(*m)->is_string()) {
        return host::fail(invalid(key, std::string("expected a string, found ") + (*m)->type_name()));
    }
    return std::string_view((*m)->get_ref<const std::string&>());
}

Result<std::string> Call::required_text(std::string_view key) const
{
    auto text = required_text_view(key);
    if (!text.has_value()) {
        return host::fail(text.error());
    }
    return std::string(*text);
}

// Only an absent or null value is let through as empty. A value of the wrong type, such as 5, is
// an error and not treated as missing.
Result<std::optional<std::string>> Call::optional_text(std::string_view key) const
{
    auto m = member(key);
    if (!m.has_value()) {
        return host::fail(m.error());
    }
    if (*m == nullptr) {
        return std::optional<std::string>();
    }
    if (!(*m)->is_string()) {
        return host::fail(invalid(key, std::string("expected a string, found ") + (*m)->type_name()));
    }
    return std::optional<std::string>((*m)->get<std::string>());
}

Result<std::optional<double>> Call::optional_f64(std::string_view key) const
{
    auto m = member(key);
    if (!m.has_value()) {
        return host::fail(m.error());
    }
    if (*m == nullptr) {
        return std::optional<double>();
    }
    if (!(*m)->is_number()) {
        return host::fail(invalid(key, std::string("expected a number, found ") + (*m)->type_name()));
    }
    // Integers are accepted as well, and large ones round to the nearest double: 9007199254740993
    // becomes 9007199254740992.
    return std::optional<double>((*m)->get<double>());
}

Result<std::optional<float>> Call::optional_f32(std::string_view key) const
{
    auto value = optional_f64(key);
    if (!value.has_value()) {
        return host::fail(value.error());
    }
    if (!value->has_value()) {
        return std::optional<float>();
    }
    // Narrowing loses precision: 16777217 becomes 16777216.
    return std::optional<float>(static_cast<float>(**value));
}

Result<std::optional<uint64_t>> Call::optional_u64(std::string_view key) const
{
    auto m = member(key);
    if (!m.has_value()) {
        return host::fail(m.error());
    }
    if (*m == nullptr) {
        return std::optional<uint64_t>();
    }
    // The JSON reader keeps integers that fit in 64 bits as integers; a
    // negative number, a fraction or anything larger is refused.
    if ((*m)->is_number_unsigned()) {
        return std::optional<uint64_t>((*m)->get<uint64_t>());
    }
    // This test is also true for unsigned values, so it has to follow the unsigned one; what
    // reaches it is a signed value such as -1.
    if ((*m)->is_number_integer()) {
        return host::fail(invalid(key, "expected a non-negative integer, found a negative number"));
    }
    // The written form counts, not the value: 1.0 is refused here, and so is 18446744073709551616,
    // which is one past the largest 64-bit integer and is read as a float.
    if ((*m)->is_number_float()) {
        return host::fail(invalid(key, "expected an unsigned 64-bit integer, found a fraction or a number "
                                       "out of range"));
    }
    return host::fail(invalid(key, std::string("expected an unsigned integer, found ") + (*m)->type_name()));
}

Result<std::optional<json>> Call::optional_json(std::string_view key) const
{
    auto m = member(key);
    if (!m.has_value()) {
        return host::fail(m.error());
    }
    if (*m == nullptr) {
        return std::optional<json>();
    }
    return std::optional<json>(**m);
}

void Call::answer(json value)
{
    if (m_responder && m_responder->claim()) {
        // Text that is not valid UTF-8 gets replacement characters; the default handler would
        // throw after the claim was taken, leaving the page without a reply.
        m_responder->deliver(true, value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

void Call::fail(std::string error)
{
    if (m_responder && m_responder->claim()) {
        // The error goes out as a JSON string, quotes included, so the page parses it the same way
        // as an answer.
        m_responder->deliver(false, json(std::move(error)).dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

bool Call::answered() const
{
    // A moved-from call counts as answered, since it has nothing left to reply through.
    return !m_responder || m_responder->done.load();
}

namespace detail {

std::shared_ptr<void> managed_state(const AppCore& app, std::type_index type)
{
    // The const is cast away only to lock the mutex; the map itself is just read.
    auto& core = const_cast<AppCore&>(app);
    std::lock_guard lock(core.state_mutex);
    auto it = core.state.find(type);
    // The shared pointer is copied while the lock is held, so the caller keeps the state alive
    // after the lock is gone. A type with no entry gives null.
    return it == core.state.end() ? nullptr : it->second;
}

}  // namespace detail
}  // namespace host
