// Windows under a real window manager (openbox on the test display): the
// builder's settings, the window operations from the main thread and from
// another thread, the webview requests, and window events.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <span>
#include <thread>

#include "gui.h"

using namespace std::chrono_literals;
using host_test::run_js;

namespace {

// The message listener is installed before the iframe is parsed, so the child's post cannot arrive
// unheard; window.results then keeps it until the test reads it.
const char* TOP = "<!doctype html><script>window.results = []; addEventListener('message', e => results.push(e.data));"
                  "</script><iframe src=\"kelmo-app://localhost/child.html\"></iframe>";
// String() turns a missing mark into the text "undefined", so the child posts a message whether or
// not an init script ran in its frame.
const char* CHILD = "<!doctype html><script>parent.postMessage('child sees ' + String(window.__initMark), '*');"
                    "</script>";

// Two by two pixels: red, green, blue, half-transparent white.
const uint8_t ICON_PIXELS[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
// A view only: the pixels stay in the static array, which lives as long as the process.
const std::span<const uint8_t> ICON(ICON_PIXELS);

// Fixture that gives each test its own application over three small pages. Members are destroyed
// in reverse order, so m_app goes before m_assets and the compressed pages outlive the
// application; keep the two declarations in this order.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_assets = std::make_unique<host_test::TestAssets>(std::vector<host_test::Page>{
            {"/index.html", "<p>stub</p>"}, {"/top.html", TOP}, {"/child.html", CHILD}});
        // The authority is left empty, as none of these tests invokes a command.
        auto context = host_test::context_for(m_assets->table(), {});
        // Width and height have to match the pixel data: 2 x 2 pixels of 4 bytes each are the 16
        // bytes of the array.
        context.default_window_icon = {ICON, 2, 2};
        auto built = host::AppBuilder().build(std::move(context));
        ASSERT_TRUE(built.has_value()) << built.error();
        m_app.emplace(std::move(*built));
    }

    // close() only starts the closing, so the loop is spun until the list is empty. Its result is
    // dropped because a test may have closed the window itself.
    void TearDown() override
    {
        for (auto& w : app().windows()) {
            (void)w.close();
        }
        host_test::spin_until([&] { return app().windows().empty(); });
    }

    host::AppHandle app() { return m_app->handle(); }

    // The label here serves the failure message alone; the window's real label is the one already
    // given to the builder, so callers pass the same text twice.
    host::WindowHandle open(const std::string& label, host::WindowBuilder builder)
    {
        auto w = builder.build();
        EXPECT_TRUE(w.has_value()) << label << ": " << (w.has_value() ? "" : w.error());
        return *w;
    }

    // A failed query is recorded as a test failure and yields a default State, so that a predicate
    // polling through settles() still has a value to read.
    host::WindowHandle::State state(const host::WindowHandle& w)
    {
        auto s = w.state();
        EXPECT_TRUE(s.has_value());
        return s.value_or(host::WindowHandle::State{});
    }

    // Waits until the window manager has carried out a request.
    bool settles(const host::WindowHandle& w, const std::function<bool(const host::WindowHandle::State&)>& pred)
    {
        // The state is queried afresh on each poll, with the loop running in between so that the
        // window manager's answers are taken in. Gives false if the predicate still fails after
        // five seconds.
        return host_test::spin_until([&] { return pred(state(w)); }, 5s);
    }

    std::unique_ptr<host_test::TestAssets> m_assets;
    std::optional<host::App> m_app;
};

TEST_F(WindowTest, BuilderSettings)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"})
                              .title("A title")
                              .inner_size(640, 480)
                              .min_inner_size(480, 360)
                              .maximized(true));
    // Maximising is up to the window manager and arrives later, so it is waited for before the
    // other settings are read in one go.
    EXPECT_TRUE(settles(w, [](auto& s) { return s.maximized; }));
    auto s = state(w);
    EXPECT_EQ(s.title, "A title");
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.decorated);
    EXPECT_EQ(s.min_width, 480);
    EXPECT_EQ(s.min_height, 360);
    // The default icon, as given.
    ASSERT_TRUE(w.with_webview([](WebKitWebView* view) {
                     // The icon belongs to the toplevel window, which is reached from the webview.
                     // A failing ASSERT_NE returns from this lambda only, not from the test.
                     GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
                     ASSERT_NE(icon, nullptr);
                     EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
                     EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
                     const guchar* p = gdk_pixbuf_read_pixels(icon);
                     int stride = gdk_pixbuf_get_rowstride(icon);
                     // Offsets are row * stride + column * 4 + channel. Bottom right is row 1,
                     // column 1, alpha 3, so stride + 4 + 3; top right green is 4 + 1. The stride
                     // is asked for because rows may be padded beyond their 8 bytes of pixels.
                     EXPECT_EQ(p[stride + 4 + 3], 128);  // bottom right alpha
                     EXPECT_EQ(p[4 + 1], 255);            // top right green
                 }).has_value());
    // Restored, the window takes the inner size it was built with.
    ASSERT_TRUE(w.unmaximize().has_value());
    // The window has been maximised since it was built, so 640 x 480 has to be remembered from the
    // builder rather than from a size it once had.
    EXPECT_TRUE(settles(w, [](auto& s) { return !s.maximized && s.inner_width == 640 && s.inner_height == 480; }));

    // A taken label fails the build; lookup and the list see one window.
    auto again = host::WindowBuilder(app(), "main", host::AppPage{"index.html"}).build();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "a window with the label `main` already exists");
    EXPECT_TRUE(app().window("main").has_value());
    EXPECT_FALSE(app().window("other").has_value());
    // Still one: the refused build has left no second window behind.
    EXPECT_EQ(app().windows().size(), 1u);
}

// Runs the same table twice over one window, first from the main thread and then from a second
// one, waiting after each operation for its effect to show in the state.
TEST_F(WindowTest, OperationsFromBothThreads)
{
    using Op = std::function<host::Result<void>(const host::WindowHandle&)>;
    using Check = std::function<bool(const host::WindowHandle::State&)>;
    struct Case {
        const char* name;
        Op op;
        Check done;
    };
    // Order matters: each "on" is followed by its "off", so the size case meets a window that is
    // neither full screen nor maximised, and the second pass starts as the first did. Fractions
    // round to nearest: 700.6 gives 701 and 500.4 gives 500. Centring has no condition on the
    // state, so there only the call's own result counts.
    const Case cases[] = {
        {"fullscreen on", [](auto& w) { return w.set_fullscreen(true); }, [](auto& s) { return s.fullscreen; }},
        {"fullscreen off", [](auto& w) { return w.set_fullscreen(false); }, [](auto& s) { return !s.fullscreen; }},
        {"maximize", [](auto& w) { return w.maximize(); }, [](auto& s) { return s.maximized; }},
        {"unmaximize", [](auto& w) { return w.unmaximize(); }, [](auto& s) { return !s.maximized; }},
        {"size with fractions", [](auto& w) { return w.set_inner_size(700.6, 500.4); },
         [](auto& s) { return s.inner_width == 701 && s.inner_height == 500; }},
        {"decorations off", [](auto& w) { return w.set_decorations(false); }, [](auto& s) { return !s.decorated; }},
        {"decorations on", [](auto& w) { return w.set_decorations(true); }, [](auto& s) { return s.decorated; }},
        {"center", [](auto& w) { return w.center(); }, [](auto&) { return true; }},
        {"show", [](auto& w) { return w.show(); }, [](auto& s) { return s.visible; }},
    };
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"}).inner_size(400, 300));
    for (bool other_thread : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (other_thread ? " from another thread" : " on the main thread"));
            host::Result<void> done;
            if (other_thread) {
                // std::launch::async is needed: a deferred future would never report ready, and
                // the operation would run on the main thread inside get().
                auto f = std::async(std::launch::async, [&] { return c.op(w); });
                // The main thread keeps the loop turning instead of blocking in get(), since an
                // operation that waits for an answer from the loop would otherwise never finish.
                host_test::spin_until([&] { return f.wait_for(0ms) == std::future_status::ready; });
                done = f.get();
            } else {
                done = c.op(w);
            }
            EXPECT_TRUE(done.has_value());
            EXPECT_TRUE(settles(w, c.done));
        }
    }
}

TEST_F(WindowTest, ResizeMoveAndThemeEvents)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"}).inner_size(400, 300));
    settles(w, [](auto& s) { return s.visible; });
    // Lets the events of the window's first appearance pass before the handlers are added, so that
    // they are not taken for results of the calls below.
    host_test::spin_for(200ms);
    std::vector<std::pair<int, int>> sizes;
    int moves = 0;
    ASSERT_TRUE(w.on_event([&](const host::WindowEvent& e) {
                     if (auto* r = std::get_if<host::window_event::Resized>(&e)) {
                         sizes.emplace_back(r->width, r->height);
                     } else if (std::holds_alternative<host::window_event::Moved>(e)) {
                         ++moves;
                     }
                 }).has_value());
    ASSERT_TRUE(w.set_inner_size(520, 410).has_value());
    // Only the latest size is compared, so sizes reported on the way to 520 x 410 do no harm.
    EXPECT_TRUE(host_test::spin_until([&] { return !sizes.empty() && sizes.back() == std::make_pair(520, 410); }));
    ASSERT_TRUE(w.center().has_value());
    EXPECT_TRUE(host_test::spin_until([&] { return moves > 0; }));

    std::vector<bool> themes;
    ASSERT_TRUE(w.on_event([&](const host::WindowEvent& e) {
                     if (auto* t = std::get_if<host::window_event::ThemeChanged>(&e)) {
                         themes.push_back(t->dark);
                     }
                 }).has_value());
    // The loop is not spun before the comparison, so both events have to be delivered while
    // g_object_set runs. Ending on FALSE also restores the setting, which is shared by the whole
    // process, for later tests.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_EQ(themes, (std::vector<bool>{true, false}));
}

// Centring right after a resize, before the window system has reported the
// new size, places the window by the new size: "size" on a page asks for
// both at once.
TEST_F(WindowTest, CentreRightAfterResizeUsesTheNewSize)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"}).inner_size(400, 300));
    settles(w, [](auto& s) { return s.visible; });
    host_test::spin_for(200ms);
    // Starts at a value no centred window should have; each Moved event overwrites it, so the last
    // reported position is the one compared.
    std::pair<int, int> at{-1, -1};
    ASSERT_TRUE(w.on_event([&](const host::WindowEvent& e) {
                     if (auto* m = std::get_if<host::window_event::Moved>(&e)) {
                         at = {m->x, m->y};
                     }
                 }).has_value());
    // No spinning between these two calls: centring has to work from the requested 900 x 700 while
    // the window system may still report 400 x 300.
    ASSERT_TRUE(w.set_inner_size(900, 700).has_value());
    ASSERT_TRUE(w.center().has_value());
    ASSERT_TRUE(settles(w, [](auto& s) { return s.inner_width == 900 && s.inner_height == 700; }));

    GdkRectangle area;
    // A display need not name a primary monitor; the query then gives null and the first monitor
    // is used.
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default())
                                 ? gdk_display_get_primary_monitor(gdk_display_get_default())
                                 : gdk_display_get_monitor(gdk_display_get_default(), 0),
                             &area);
    // Give or take the frame the window manager draws around the window;
    // the move may be reported a while after the new size.
    const int x = area.x + (area.width - 900) / 2;
    // In a 1280 x 1024 area at the origin the expected place is (190, 162). Centred by the old 400
    // x 300 it would be (440, 362), which is 250 and 200 pixels off whatever the area, so a
    // tolerance of 30 still tells the two apart.
    const int y = area.y + (area.height - 700) / 2;
    // The result is ignored on purpose: if the position never comes, the two checks below fail and
    // print the coordinates.
    host_test::spin_until([&] { return std::abs(at.first - x) <= 30 && std::abs(at.second - y) <= 30; });
    EXPECT_NEAR(at.first, x, 30);
    EXPECT_NEAR(at.second, y, 30);
}

// The inner size is the webview's area, whatever GTK draws around it (on
// Wayland its own title bar and shadow): restored from maximised, held at
// its minimum, given out of full screen and maximised, and kept while the
// frame is switched. It also runs on Wayland (tests/host/gtk.cmake).
TEST_F(WindowTest, InnerSizeIsTheWebviewsArea)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"})
                              .inner_size(1280, 800)
                              .min_inner_size(480, 360)
                              .maximized(true));
    // Measures the widget's own allocation instead of asking state(), so the result does not
    // depend on how the host computes its inner size.
    auto webview_size = [&] {
        std::pair<int, int> size{-1, -1};
        (void)w.with_webview([&](WebKitWebView* view) {
            size = {gtk_widget_get_allocated_width(GTK_WIDGET(view)), gtk_widget_get_allocated_height(GTK_WIDGET(view))};
        });
        return size;
    };
    // Reached, and still so a little later: a size passed on the way to
    // another does not count.
    auto reaches = [&](std::pair<int, int> want) {
        bool reached = host_test::spin_until([&] { return webview_size() == want; }, 10s);
        host_test::spin_for(150ms);
        return reached && webview_size() == want;
    };
    // For failure messages: the streamed part of a gtest assertion is evaluated only when it
    // fails, so this shows the size at that moment.
    auto seen = [&] {
        auto [width, height] = webview_size();
        return std::to_string(width) + "x" + std::to_string(height);
    };
    // Maximised and drawn so: a compositor may miss a restore that comes
    // before the window has shown its maximised state (weston 10 does).
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    // Only the width is compared, because a title bar drawn by GTK takes its share of the height.
    auto drawn_maximised = [&] {
        return host_test::spin_until([&] { return state(w).maximized && webview_size().first == area.width; }, 10s);
    };
    ASSERT_TRUE(drawn_maximised()) << seen();

    ASSERT_TRUE(w.unmaximize().has_value());
    EXPECT_TRUE(reaches({1280, 800})) << "restored: " << seen();

    ASSERT_TRUE(w.set_inner_size(300, 200).has_value());
    // Each side is raised to its own minimum: 300 becomes 480 and 200 becomes 360.
    EXPECT_TRUE(reaches({480, 360})) << "below the minimum: " << seen();

    ASSERT_TRUE(w.maximize().has_value());
    ASSERT_TRUE(drawn_maximised()) << seen();
    ASSERT_TRUE(w.set_fullscreen(true).has_value());
    // Full screen covers the monitor while area is its work area, so this step expects a display
    // on which no panel reserves space.
    ASSERT_TRUE(reaches({area.width, area.height})) << "full screen: " << seen();
    // Four requests in a row without spinning: the window may still be full screen when the size
    // is asked for. The last size has to win over the 480 x 360 it had before it was maximised.
    ASSERT_TRUE(w.set_fullscreen(false).has_value());
    ASSERT_TRUE(w.unmaximize().has_value());
    ASSERT_TRUE(w.set_inner_size(800, 600).has_value());
    ASSERT_TRUE(w.center().has_value());
    EXPECT_TRUE(reaches({800, 600})) << "out of full screen and maximised: " << seen();

    // Switching the frame must neither hand its space to the webview nor take space from it.
    ASSERT_TRUE(w.set_decorations(false).has_value());
    EXPECT_TRUE(reaches({800, 600})) << "frameless: " << seen();
    ASSERT_TRUE(w.set_decorations(true).has_value());
    EXPECT_TRUE(reaches({800, 600})) << "framed again: " << seen();
}

TEST_F(WindowTest, FocusMovesBetweenWindows)
{
    auto a = open("a", host::WindowBuilder(app(), "a", host::AppPage{"index.html"}).inner_size(300, 200));
    auto b = open("b", host::WindowBuilder(app(), "b", host::AppPage{"index.html"}).inner_size(300, 200));
    // The handler on the first window is added only once the second holds the focus, so the focus
    // changes of opening are not recorded and exactly one gain and one loss remain.
    EXPECT_TRUE(settles(b, [](auto& s) { return s.focused; }));
    std::vector<bool> focus_events;
    ASSERT_TRUE(a.on_event([&](const host::WindowEvent& e) {
                     if (auto* f = std::get_if<host::window_event::Focused>(&e)) {
                         focus_events.push_back(f->gained);
                     }
                 }).has_value());
    ASSERT_TRUE(a.set_focus().has_value());
    EXPECT_TRUE(settles(a, [](auto& s) { return s.focused; }));
    EXPECT_TRUE(settles(b, [](auto& s) { return !s.focused; }));
    ASSERT_TRUE(b.set_focus().has_value());
    EXPECT_TRUE(settles(a, [](auto& s) { return !s.focused; }));
    EXPECT_EQ(focus_events, (std::vector<bool>{true, false}));
}

TEST_F(WindowTest, WebviewRequestsAndAGoneWindow)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"}));
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/index.html"));
    EXPECT_EQ(w.url().value_or(""), "kelmo-app://localhost/index.html");

    // From another thread: navigate, then the address query waits for the
    // loop's answer.
    auto f = std::async(std::launch::async, [&] {
        auto nav = w.navigate("kelmo-app://localhost/top.html");
        // The address is asked for straight after navigating, without waiting for the load, and
        // must already be the new one. A failed navigation passes its error on in the same result
        // type.
        return nav.has_value() ? w.url() : host::Result<std::string>(host::fail(nav.error()));
    });
    host_test::spin_until([&] { return f.wait_for(0ms) == std::future_status::ready; });
    EXPECT_EQ(f.get().value_or("failed"), "kelmo-app://localhost/top.html");

    // Native access on the main thread runs before the call returns.
    bool ran = false;
    ASSERT_TRUE(w.with_webview([&](WebKitWebView* view) { ran = view != nullptr; }).has_value());
    EXPECT_TRUE(ran);

    std::vector<std::string> events;
    ASSERT_TRUE(w.on_event([&](const host::WindowEvent& e) {
                     if (std::holds_alternative<host::window_event::CloseRequested>(e)) {
                         events.push_back("close requested");
                     } else if (std::holds_alternative<host::window_event::Destroyed>(e)) {
                         events.push_back("destroyed");
                     }
                 }).has_value());
    ASSERT_TRUE(w.close().has_value());
    ASSERT_TRUE(host_test::spin_until([&] { return app().windows().empty(); }));
    // Compared without further spinning, so "destroyed" has to be delivered by the time the window
    // leaves the list, and each event exactly once.
    EXPECT_EQ(events, (std::vector<std::string>{"close requested", "destroyed"}));

    // The handle outlives its window and keeps the label, so calls on it give this error.
    const std::string gone = "the window `main` no longer exists";
    EXPECT_EQ(w.show().error(), gone);
    EXPECT_EQ(w.url().error(), gone);
    EXPECT_EQ(w.navigate("about:blank").error(), gone);
    auto f2 = std::async(std::launch::async, [&] { return w.url(); });
    // Here get() blocks the main thread and the loop stands still, so a query on a gone window
    // must be answered without the loop's help; otherwise the test would hang.
    EXPECT_EQ(f2.get().error(), gone);
}

TEST_F(WindowTest, InitScriptsTopFrameOnlyAndNoNewWindows)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"top.html"})
                              .init_script("window.__initMark = 'marked';", host::FramesScope::TopFrameOnly));
    ASSERT_TRUE(host_test::wait_loaded(w, "kelmo-app://localhost/top.html"));
    EXPECT_EQ(run_js(w, "return window.__initMark;"), R"("marked")");
    host_test::spin_until([&] { return run_js(w, "return results.length;") != "0"; });
    // run_js gives JSON text, so this is an array with exactly one entry; "undefined" shows that
    // the script ran in the top frame and not in the child.
    EXPECT_EQ(run_js(w, "return results;"), R"(["child sees undefined"])");

    EXPECT_EQ(run_js(w, "return window.open('kelmo-app://localhost/index.html') === null;"), "true");
    // A new window could appear a little after window.open has returned, so the loop gets time to
    // show one before the count.
    host_test::spin_for(200ms);
    EXPECT_EQ(app().windows().size(), 1u);
}

// Carries the outcome of an asynchronous cookie call back to the test. The callback gets its
// address as user data, so it has to stay alive until done is set.
struct CookieWait {
    bool done = false;
    size_t count = 0;
};

TEST_F(WindowTest, ClearsAllBrowsingData)
{
    auto w = open("main", host::WindowBuilder(app(), "main", host::AppPage{"index.html"}));
    WebKitCookieManager* cookies = nullptr;
    ASSERT_TRUE(w.with_webview([&](WebKitWebView* view) {
                     // The manager is borrowed from the webview's data manager: it is not released
                     // here and is usable only while that lives.
                     cookies = webkit_website_data_manager_get_cookie_manager(
                         webkit_web_view_get_website_data_manager(view));
                 }).has_value());
    // An age of 3600 seconds keeps the cookie from expiring during the test, which would look like
    // a successful clear.
    SoupCookie* cookie = soup_cookie_new("k", "v", "example.test", "/", 3600);
    CookieWait added;
    webkit_cookie_manager_add_cookie(
        cookies, cookie, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer d) {
            webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(o), r, nullptr);
            static_cast<CookieWait*>(d)->done = true;
        },
        &added);
    soup_cookie_free(cookie);
    ASSERT_TRUE(host_test::spin_until([&] { return added.done; }));

    auto count = [&] {
        CookieWait wait;
        webkit_cookie_manager_get_all_cookies(
            cookies, nullptr,
            [](GObject* o, GAsyncResult* r, gpointer d) {
                // The finish call hands over both the list and its cookies, hence the full free
                // after counting.
                GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(o), r, nullptr);
                static_cast<CookieWait*>(d)->count = g_list_length(list);
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                static_cast<CookieWait*>(d)->done = true;
            },
            &wait);
        host_test::spin_until([&] { return wait.done; });
        return wait.count;
    };
    // Shows that the cookie was really stored, so that the zero below can only come from the
    // clearing.
    ASSERT_EQ(count(), 1u);
    ASSERT_TRUE(w.clear_all_browsing_data().has_value());
    // The clearing may finish after the call returns, so the count is repeated; each poll starts a
    // new query and spins the loop itself until that is answered.
    EXPECT_TRUE(host_test::spin_until([&] { return count() == 0; }, 5s));
}

}  // namespace
