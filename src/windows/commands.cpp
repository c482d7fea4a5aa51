#include "windows/commands.h"

#include <optional>
#include <string>

#include "bridge_js.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/window.h"
#include "script_literal.h"
#include "start_address.h"
#include "weburl/url.h"
#include "windows/rules.h"

namespace shell {

namespace {

// Carries out one operation on the window. Only the steps whose failure is
// the answer return early; the others are requests whose outcome does not
// matter to the page (leaving a full screen that was never on, showing a
// window that is already shown).
host::Result<void> apply(const host::WindowHandle& window, WindowOp op, WindowSize size)
{
    switch (op) {
    case WindowOp::Size: {
        static_cast<void>(window.set_fullscreen(false));
        static_cast<void>(window.unmaximize());
        auto sized = window.set_inner_size(size.width, size.height);
        if (!sized.has_value()) {
            return sized;
        }
        static_cast<void>(window.center());
        return {};
    }
    case WindowOp::Close:
        return window.close();
    case WindowOp::Front:
        static_cast<void>(window.show());
        return window.set_focus();
    case WindowOp::Framed:
        return window.set_decorations(true);
    case WindowOp::Frameless:
        return window.set_decorations(false);
    case WindowOp::Maximize:
        return window.maximize();
    case WindowOp::Fullscreen:
        return window.set_fullscreen(true);
    }
    return {};
}

host::Task window_ctl(host::Call call)
{
    // Every argument is read before anything is done, so a mistyped one
    // refuses the call whatever the operation.
    auto window = call.window();
    if (!window.has_value()) {
        call.fail(window.error());
        co_return;
    }
    auto op = call.required_text("op");
    if (!op.has_value()) {
        call.fail(op.error());
        co_return;
    }
    auto width = call.optional_f64("width");
    if (!width.has_value()) {
        call.fail(width.error());
        co_return;
    }
    auto height = call.optional_f64("height");
    if (!height.has_value()) {
        call.fail(height.error());
        co_return;
    }
    auto row = window_op_named(*op);
    if (!row.has_value()) {
        call.fail("kelmo_window_ctl: unknown op");
        co_return;
    }
    auto done = apply(*window, *row, control_size(*width, *height));
    if (!done.has_value()) {
        call.fail(done.error());
        co_return;
    }
    call.answer(nullptr);
}

struct OpenArgs {
    std::string url;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> label;
    std::optional<std::string> title;
};

host::Result<OpenArgs> read_open_args(const host::Call& call)
{
    OpenArgs args;
    auto url = call.required_text("url");
    if (!url.has_value()) {
        return host::fail(url.error());
    }
    args.url = std::move(*url);
    auto width = call.optional_f64("width");
    if (!width.has_value()) {
        return host::fail(width.error());
    }
    args.width = *width;
    auto height = call.optional_f64("height");
    if (!height.has_value()) {
        return host::fail(height.error());
    }
    args.height = *height;
    auto label = call.optional_text("label");
    if (!label.has_value()) {
        return host::fail(label.error());
    }
    args.label = std::move(*label);
    auto title = call.optional_text("title");
    if (!title.has_value()) {
        return host::fail(title.error());
    }
    args.title = std::move(*title);
    return args;
}

// The address a second window may open: https on the panel host, any port.
// Gives the parsed address in normal form, or the answer to the page.
host::Result<std::string> checked_address(std::string_view url)
{
    auto panel = weburl::parse(PANEL_ADDRESS);
    if (!panel.has_value()) {
        return host::fail("kelmo_open_window: no panel address");
    }
    auto parsed = weburl::parse(url);
    if (!parsed.has_value()) {
        return host::fail("kelmo_open_window: bad address");
    }
    if (parsed->scheme() != "https" || !parsed->has_host() || parsed->hostname() != panel->hostname()) {
        return host::fail("kelmo_open_window: foreign host refused");
    }
    return std::string(parsed->href());
}

host::Task open_window(host::Call call)
{
    auto args = read_open_args(call);
    if (!args.has_value()) {
        call.fail(args.error());
        co_return;
    }
    // The address is judged before the label, so a bad one is refused even
    // when it names a window that is already open.
    auto address = checked_address(args->url);
    if (!address.has_value()) {
        call.fail(address.error());
        co_return;
    }
    const std::string label = window_label(args->label);
    const host::AppHandle app = call.app();
    if (auto existing = app.window(label); existing.has_value()) {
        static_cast<void>(existing->show());
        static_cast<void>(existing->set_focus());
        call.answer(nullptr);
        co_return;
    }
    const WindowSize size = new_window_size(args->width, args->height);
    // Two calls with the same new label may both get here; the builder then
    // refuses the later one because the label is taken, and that call
    // answers the builder's error.
    auto built = host::WindowBuilder(app, label, host::ExternalUrl{*address})
                     .title(default_window_title(args->title))
                     .inner_size(size.width, size.height)
                     .focused(true)
                     .init_script(window_init_script(), host::FramesScope::TopFrameOnly)
                     .build();
    if (!built.has_value()) {
        call.fail(built.error());
        co_return;
    }
    static_cast<void>(built->set_focus());
    call.answer(nullptr);
}

}  // namespace

void spawn_window_ctl(host::Call& call)
{
    const host::AppHandle app = call.app();
    app.spawn(window_ctl(std::move(call)));
}

void spawn_open_window(host::Call& call)
{
    const host::AppHandle app = call.app();
    app.spawn(open_window(std::move(call)));
}

std::string window_init_script()
{
    // The panel address always parses; should it not, the literal holds it
    // as written, and the page's scope guard ignores what it cannot parse.
    auto panel = weburl::parse(PANEL_ADDRESS);
    const std::string normal = panel.has_value() ? std::string(panel->href()) : std::string(PANEL_ADDRESS);
    return "window.__KL_PANEL_URL=" + script_literal(normal) + ";\n" + std::string(kelmo::embedded::BRIDGE_SCRIPT);
}

}  // namespace shell
