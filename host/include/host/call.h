// One page-command call as the channel hands it to a command: its name, its
// arguments, who made it, and its reply channel.
//
// Answering: every call is answered exactly once. answer() and fail() may be
// called from any thread; the first one wins and later ones are ignored. A
// Call destroyed unanswered answers the page with an error, so no page
// promise is left hanging. A Call is move-only; move it into a task to
// answer later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/result.h"
#include "host/window.h"

namespace host {

class AppHandle;

namespace detail {
struct Responder;
std::shared_ptr<void> managed_state(const AppCore& app, std::type_index type);
}  // namespace detail

class Call {
public:
    // Either a JSON value (normally an object of named arguments) or the
    // raw bytes a page passed as its argument.
    using Payload = std::variant<nlohmann::json, std::vector<uint8_t>>;

    // Who made the call. `origin` is the calling frame's origin as the
    // engine stated it ("https://app.example", "kelmo-app://localhost");
    // `top_frame` tells the window's top frame from a frame inside its page;
    // `document` is the calling document's identity, new for each document
    // the frame shows, as the relay stated it (empty when it did not).
    struct Caller {
        std::optional<WindowHandle> window;
        std::string origin;
        bool local = false;
        bool top_frame = true;
        std::string document;
    };

    Call(std::string name, Payload payload, Caller caller, std::shared_ptr<detail::AppCore> app,
         std::shared_ptr<detail::Responder> responder);
    Call(Call&&) noexcept = default;
    Call& operator=(Call&&) = delete;
    ~Call();

    const std::string& name() const { return m_name; }
    const Payload& payload() const { return m_payload; }
    const std::string& origin() const { return m_caller.origin; }
    bool from_local_page() const { return m_caller.local; }
    bool from_top_frame() const { return m_caller.top_frame; }
    const std::string& document() const { return m_caller.document; }
    AppHandle app() const;

    // The window whose webview made the call.
    [[nodiscard]] Result<WindowHandle> window() const;

    // Argument readers: the member of the argument object named key. For
    // the optional kinds an absent member and JSON null both read as
    // nothing. Errors name the key, the command and the reason.
    [[nodiscard]] Result<std::string> required_text(std::string_view key) const;
    // The same reading without a copy: a view of the call's own argument,
    // valid as long as the call.
    [[nodiscard]] Result<std::string_view> required_text_view(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // The nearest single-precision value of any JSON number.
    [[nodiscard]] Result<std::optional<float>> optional_f32(std::string_view key) const;
    // Double precision, fractions kept.
    [[nodiscard]] Result<std::optional<double>> optional_f64(std::string_view key) const;
    // A non-negative integer that fits in 64 bits.
    [[nodiscard]] Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;
    // Any JSON value of the member, absent and null reading as nothing.
    [[nodiscard]] Result<std::optional<nlohmann::json>> optional_json(std::string_view key) const;

    // The application's managed value of type T; `argument` names it in the
    // error when no such value is managed.
    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> state(std::string_view argument) const
    {
        auto value = detail::managed_state(*m_app, std::type_index(typeid(T)));
        if (!value) {
            return host::fail(state_error(argument));
        }
        return std::static_pointer_cast<T>(value);
    }

    // Answers the call. Any thread; only the first answer counts.
    void answer(nlohmann::json value);
    void fail(std::string error);
    bool answered() const;

private:
    [[nodiscard]] Result<const nlohmann::json*> member(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view reason) const;
    std::string state_error(std::string_view argument) const;

    std::string m_name;
    Payload m_payload;
    Caller m_caller;
    std::shared_ptr<detail::AppCore> m_app;
    std::shared_ptr<detail::Responder> m_responder;
};

}  // namespace host
