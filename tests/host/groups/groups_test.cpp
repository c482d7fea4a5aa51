// The host's command groups through the page API in a real webview, with the
// application's real context and capability table: each group's commands
// answer with the right shapes and values, the tray is granted but not
// registered, bad resource ids are errors, a menu built by the page shows in
// its window, and events travel between two windows.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "groups/registry.h"
#include "gui.h"
#include "host/group_manifests.h"
#include "host/version.h"
#include "manifest/manifest.h"
#include "signin/env.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The address a window must report before open() hands it on. It is where AppPage{"index.html"}
// ends up, so the page name there and this text have to change together.
const char* PAGE_URL = "kelmo-app://localhost/index.html";

// Googletest makes a new fixture object for each test, so each one starts with its own
// application, no windows and fresh resource ids. Tests open windows with open(), then talk to the
// host from inside the page through invoke(), ok() and expect_answers(), and reach behind the page
// with gtk_window_of() and view_of().
class GroupsTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, which is why the tests can use
    // m_app without checking it.
    void SetUp() override
    {
        auto built = host::AppBuilder().build(manifest::build_app_context(manifest::make_asset_table()));
        ASSERT_TRUE(built.has_value()) << built.error();
        m_app.emplace(std::move(*built));
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp has failed, and m_app is empty then. The windows are
        // closed here while the application still exists, because m_app is destroyed with the
        // fixture afterwards.
        if (m_app.has_value()) {
            host_test::close_all_windows(m_app->handle());
        }
    }

    // The title and size are relied on by tests: "main" gets the title "groups main" and an inner
    // area of 640 by 400, which the windows and webviews tests compare with the answers. Returning
    // after wait_loaded means that a test's first script runs in the loaded page.
    host::WindowHandle open(const std::string& label)
    {
        auto w = host::WindowBuilder(m_app->handle(), label, host::AppPage{"index.html"})
                     .title("groups " + label)
                     .inner_size(640, 400)
                     .build();
        EXPECT_TRUE(w.has_value()) << (w.has_value() ? "" : w.error());
        EXPECT_TRUE(host_test::wait_loaded(*w, PAGE_URL));
        return *w;
    }

    // {"ok": value} or {"error": text}.
    static json invoke(const host::WindowHandle& w, const std::string& key, const json& args = json::object())
    {
        // A brace-initialised empty case reads as null; a call's arguments
        // are an object.
        const json& sent = args.is_null() ? json::object() : args;
        // Both outcomes of the promise become a plain object, so a rejected command is a value to
        // compare and not a failed script. An undefined result is turned into null because JSON
        // leaves undefined members out, and the answer would otherwise be {}. The key and the
        // arguments are spliced in as JSON, which JavaScript reads as literals.
        std::string out = host_test::run_js(w, "return await __KELMO_HOST__.invoke(" + json(key).dump() + ", " +
                                                   sent.dump() +
                                                   ").then(v => ({ok: v === undefined ? null : v}), "
                                                   "e => ({error: String(e)}));");
        // Parsing with exceptions off gives a discarded value for text that is not JSON. Wrapping
        // that text as an error lets the comparison that follows print it instead of ending the
        // test with an exception.
        auto parsed = json::parse(out, nullptr, false);
        return parsed.is_discarded() ? json{{"error", "not JSON: " + out}} : parsed;
    }

    // For commands whose value the test goes on to use. An error answer is recorded as a failure
    // with the command and its arguments, and null is returned, so a caller that needs a number or
    // an object checks the type before it continues.
    static json ok(const host::WindowHandle& w, const std::string& key, const json& args = json::object())
    {
        json answer = invoke(w, key, args);
        EXPECT_TRUE(answer.contains("ok")) << key << " " << args.dump() << " -> " << answer.dump();
        return answer.value("ok", json());
    }

    // Climbs from the webview to its toplevel widget. The lambda writes to a local variable by
    // reference, so this relies on with_webview running it before it returns; the result stays
    // null if it was not run. No reference is taken, so the pointer is good for as long as the
    // window lives.
    static GtkWindow* gtk_window_of(const host::WindowHandle& w)
    {
        GtkWindow* window = nullptr;
        (void)w.with_webview([&](WebKitWebView* view) { window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))); });
        return window;
    }

    // A borrowed pointer, like that of gtk_window_of, for asking WebKit and GTK directly what the
    // page's commands should have answered or done.
    static WebKitWebView* view_of(const host::WindowHandle& w)
    {
        WebKitWebView* out = nullptr;
        (void)w.with_webview([&](WebKitWebView* view) { out = view; });
        return out;
    }

    // One call and its whole answer, {"ok": ...} or {"error": ...}. In these brace lists a list
    // made up of pairs that start with a string reads as an object, and another list as an array:
    // {{"x", 1}, {"y", 2}} is an object, {1, 2, 3} an array.
    struct Case {
        const char* key;
        json args;
        json expected;
    };

    // Cases run in the order they are written, in one window, so a later case may depend on what
    // an earlier one changed; several tests do this, for example by releasing the same id twice. A
    // mismatch does not stop the cases after it.
    static void expect_answers(const host::WindowHandle& w, const std::vector<Case>& cases)
    {
        for (const auto& c : cases) {
            // Names the command and its arguments in a failure, since the line number alone is the
            // same for each case.
            SCOPED_TRACE(std::string(c.key) + " " + c.args.dump());
            EXPECT_EQ(invoke(w, c.key, c.args), c.expected);
        }
    }

    // Optional because the application can fail to build and is made in SetUp rather than in a
    // constructor. Windows get their handle from it, so it has to outlive them.
    std::optional<host::App> m_app;
};

}  // namespace

// The registry holds exactly the default sets of the granted groups, the
// tray aside, so that every granted command has a handler and nothing more
// is reachable.
TEST(GroupRegistry, EachGroupHandlesExactlyItsDefaultSet)
{
    // Counts the granted groups that are found in the registry, to be compared with the registry's
    // own size after the loop.
    size_t registered = 0;
    for (const auto& group : host::command_groups()) {
        SCOPED_TRACE(std::string(group.name));
        const auto* found = host::detail::find_registered_group(group.name);
        // The tray is listed among the command groups but must be missing from the registry. It is
        // left before the count, so it adds nothing to the expected number.
        if (group.name == "tray") {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        ++registered;
        std::vector<std::string_view> names;
        for (const auto& entry : found->commands) {
            names.push_back(entry.name);
        }
        // The vectors are compared element by element, so the order counts too: a group's handlers
        // have to be registered in the order of its default set.
        EXPECT_EQ(names, host::default_command_names(group));
    }
    // The loop shows that granted groups are registered; the equal count shows the reverse, that
    // the registry holds no group beyond them.
    EXPECT_EQ(registered, host::detail::registered_groups().size());
    // The literal notices a group that disappears from the grants and the registry together, which
    // the comparison above would accept. Adding or removing a group means changing this number.
    EXPECT_EQ(registered, 8u);
}

// Every granted command of a registered group reaches its handler (whatever
// it then says of the empty arguments), and every tray command ends in
// group-not-found: the capability table and the registry agree.
TEST_F(GroupsTest, GrantedCommandsReachTheirGroupsAndTheTrayIsNotFound)
{
    auto w = open("main");
    // The commands really run, one after the other in the same window and without arguments, so
    // toggles such as windows:maximise_toggle take effect. What they answer is left open; the test
    // looks at how far each call got.
    for (const auto& group : host::command_groups()) {
        for (auto command : host::default_command_names(group)) {
            std::string key = host::group_command_key(group.name, command);
            SCOPED_TRACE(key);
            json answer = invoke(w, key);
            if (group.name == "tray") {
                // The parentheses around json{...} are needed because the preprocessor does not
                // protect commas inside braces and would split the macro's arguments there.
                EXPECT_EQ(answer, (json{{"error", "group tray not found"}}));
                continue;
            }
            // A successful answer has no "error" member and gives the empty text, which passes the
            // three checks below.
            std::string error = answer.value("error", "");
            // Three ways of not reaching a handler are ruled out: the group lacks the command, the
            // capability table refuses it, or the group is not registered. The last is recognised
            // by the text "group " anywhere in the error, so a handler's own message for missing
            // arguments must not contain it.
            EXPECT_NE(error, "command " + std::string(command) + " not found");
            EXPECT_EQ(error.find("not allowed"), std::string::npos) << error;
            EXPECT_EQ(error.find("group "), std::string::npos) << error;
        }
    }
    // A command the group does not have is named in the error.
    EXPECT_EQ(invoke(w, "windows:change_title", {{"title", "x"}}),
              (json{{"error", "command windows:change_title not allowed"}}));
}

// The name, version and identifier come from the context built in SetUp, so a change of the
// application's identity has to be repeated here; the identifier is also part of the directories
// that the paths and images tests expect. Adding and dropping a listener both answer with the
// handler's number, here 7. The name "bad name!" fails on its space and its exclamation mark.
TEST_F(GroupsTest, AppAnswersTheContextsIdentity)
{
    auto w = open("main");
    expect_answers(w, {
                          {"app:version_text", {}, {{"ok", "1.0.0"}}},
                          {"app:product_name", {}, {{"ok", "Kelmo-dravik"}}},
                          {"app:app_identifier", {}, {{"ok", "io.kelmo.desktop.dravik"}}},
                          {"app:host_version", {}, {{"ok", std::string(host::HOST_VERSION)}}},
                          {"app:multi_window_support", {}, {{"ok", true}}},
                          {"app:listener_add", {{"event", "app-ev"}, {"handler", 7}}, {{"ok", 7}}},
                          {"app:listener_drop", {{"event", "app-ev"}, {"handler", 7}}, {{"ok", 7}}},
                          {"app:listener_add", {{"event", "bad name!"}, {"handler", 7}},
                           {{"error", "invalid args `event` for command `app:listener_add`: an event name holds "
                                      "letters, digits and - / : _ . only"}}},
                      });
    // No packaging format marks this test's environment.
    if (std::getenv("APPIMAGE") == nullptr && std::getenv("FLATPAK_ID") == nullptr && std::getenv("SNAP") == nullptr) {
        // The guard asks whether a mark is set at all, so a mark that is set but empty skips this
        // check as well. The test below covers the values themselves.
        EXPECT_EQ(invoke(w, "app:bundle_kind"), (json{{"ok", nullptr}}));
    }
}

// The packaging marks, read from the environment as the shell sets it: the
// first mark that is set and not empty names the format.
TEST_F(GroupsTest, BundleKindFollowsThePackagingMarks)
{
    // saved is filled in this order and read back by the same index when the marks are restored.
    static constexpr const char* MARKS[] = {"APPIMAGE", "FLATPAK_ID", "SNAP"};
    std::vector<std::optional<std::string>> saved;
    for (const char* mark : MARKS) {
        saved.push_back(signin::read_env(mark));
    }
    // This local Case hides the fixture's one. It holds a value for each of the three marks, so
    // that a case leaves nothing over from the case before it.
    struct Case {
        const char* what;
        std::string appimage, flatpak, snap;
        json answer;
    };
    const Case cases[] = {
        {"AppImage", "/opt/Kelmo.AppImage", "", "", "appimage"},
        {"Flatpak", "", "io.kelmo.desktop.dravik", "", "flatpak"},
        {"Snap", "", "", "/snap/kelmo/1", "snap"},
        {"the first mark wins", "/opt/Kelmo.AppImage", "", "/snap/kelmo/1", "appimage"},
        {"empty marks count as none", "", "", "", nullptr},
    };
    // One window serves the whole table. The answer has to follow each change, so the environment
    // must be read when the command runs and not once at start-up.
    auto w = open("main");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(signin::write_env("APPIMAGE", c.appimage).has_value());
        ASSERT_TRUE(signin::write_env("FLATPAK_ID", c.flatpak).has_value());
        ASSERT_TRUE(signin::write_env("SNAP", c.snap).has_value());
        EXPECT_EQ(invoke(w, "app:bundle_kind"), (json{{"ok", c.answer}}));
    }
    // Puts the marks back for the tests that follow in this process. A mark that was absent is
    // written back as the empty text, which the last case above shows to count as no mark.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        (void)signin::write_env(MARKS[i], saved[i].value_or(""));
    }
}

TEST_F(GroupsTest, PathsOperationsAndBaseDirectories)
{
    auto w = open("main");
    // The starting point for relative input to resolve_path: with no absolute part in the list,
    // "rel" becomes this directory followed by "/rel".
    std::string cwd = fs::current_path().string();
    // Taken from GLib rather than spelled out, so the expectations follow the user's XDG settings
    // on the machine that runs the test.
    std::string config = g_get_user_config_dir();
    std::string data = g_get_user_data_dir();
    // In "../a/../../b" the first ".." after a cancels a and the next has nothing left to cancel,
    // so "../../b" remains; at the root ".." has no effect. Joining skips empty parts and
    // normalises, a/b/../c to a/c, while in resolve_path a later absolute part discards what came
    // before, so "/c" wins over "/a/b". A leading dot, as in .profile, starts no extension.
    // base_dir takes a known name and not a path, hence the error for "../etc".
    expect_answers(
        w, {
               {"paths:normalise", {{"path", "/a//b/./c/../d/"}}, {{"ok", "/a/b/d"}}},
               {"paths:normalise", {{"path", "/../.."}}, {{"ok", "/"}}},
               {"paths:normalise", {{"path", "../a/../../b"}}, {{"ok", "../../b"}}},
               {"paths:normalise", {{"path", ""}}, {{"ok", "."}}},
               {"paths:join_parts", {{"paths", {"a", "", "b/", "../c"}}}, {{"ok", "a/c"}}},
               {"paths:join_parts", {{"paths", {"/x", "y"}}}, {{"ok", "/x/y"}}},
               {"paths:join_parts", {{"paths", "a"}},
                {{"error", "invalid args `paths` for command `paths:join_parts`: expected an array of strings, "
                           "found string"}}},
               {"paths:resolve_path", {{"paths", {"/a", "b", "/c", "d/.."}}}, {{"ok", "/c"}}},
               {"paths:resolve_path", {{"paths", {"rel"}}}, {{"ok", cwd + "/rel"}}},
               {"paths:dir_part", {{"path", "/a/b/c.txt"}}, {{"ok", "/a/b"}}},
               {"paths:dir_part", {{"path", "/a"}}, {{"ok", "/"}}},
               {"paths:dir_part", {{"path", "file"}}, {{"ok", "."}}},
               {"paths:dir_part", {{"path", "a/b//"}}, {{"ok", "a"}}},
               {"paths:ext_part", {{"path", "/a/b.tar.gz"}}, {{"ok", ".gz"}}},
               {"paths:ext_part", {{"path", "/a/.profile"}}, {{"ok", ""}}},
               {"paths:ext_part", {{"path", "/a.d/file"}}, {{"ok", ""}}},
               {"paths:name_part", {{"path", "/a/b/c.txt"}}, {{"ok", "c.txt"}}},
               {"paths:name_part", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, {{"ok", "c"}}},
               {"paths:name_part", {{"path", "/"}}, {{"ok", ""}}},
               {"paths:absolute_test", {{"path", "/x"}}, {{"ok", true}}},
               {"paths:absolute_test", {{"path", "x/y"}}, {{"ok", false}}},
               {"paths:absolute_test", {}, {{"error", "invalid args `path` for command `paths:absolute_test`: "
                                                      "command paths:absolute_test missing required key path"}}},
               {"paths:base_dir", {{"directory", "config"}}, {{"ok", config}}},
               {"paths:base_dir", {{"directory", "app_config"}}, {{"ok", config + "/io.kelmo.desktop.dravik"}}},
               {"paths:base_dir", {{"directory", "app_data"}}, {{"ok", data + "/io.kelmo.desktop.dravik"}}},
               {"paths:base_dir", {{"directory", "home"}}, {{"ok", std::string(g_get_home_dir())}}},
               {"paths:base_dir", {{"directory", "../etc"}}, {{"error", "paths: unknown base directory `../etc`"}}},
           });
}

TEST_F(GroupsTest, WindowsAnswerWhatGtkReports)
{
    auto w = open("main");
    GtkWindow* window = gtk_window_of(w);
    ASSERT_NE(window, nullptr);
    // Focus is given by the window manager some time after the window is shown. The cases below
    // expect focused_state to be true, so the test waits for it first.
    ASSERT_TRUE(host_test::spin_until([&] { return gtk_window_is_active(window); }));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Monitor 0 is used as the reference below. The window's current monitor and the first entry
    // of the list are both compared with it, so the test expects its window to open there.
    ASSERT_GE(gdk_display_get_n_monitors(display), 1);
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &screen);
    int ox = 0;
    int oy = 0;
    // The origin is the top left corner of the inner area on the screen. The frame extents below
    // also take in the window manager's decorations, so the two answer for the inner and the outer
    // commands respectively.
    gdk_window_get_origin(gdk, &ox, &oy);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);

    json monitor = ok(w, "windows:monitor_current");
    EXPECT_EQ(monitor["size"], (json{{"width", screen.width}, {"height", screen.height}}));
    EXPECT_EQ(monitor["position"], (json{{"x", screen.x}, {"y", screen.y}}));
    // With a scale of 1, GDK's units and device pixels are the same numbers, and the sizes here
    // can be compared without conversion.
    EXPECT_EQ(monitor["scaleFactor"], 1);
    EXPECT_TRUE(monitor["workArea"].contains("size"));
    json all = ok(w, "windows:monitor_list");
    ASSERT_EQ(all.size(), size_t(gdk_display_get_n_monitors(display)));
    // The same monitor has to be described in the same way by both commands, down to its name and
    // work area.
    EXPECT_EQ(all[0], monitor);

    // The states are those of a window that was just opened with default settings, so this has to
    // come before the maximise toggle below. The point one pixel inside the screen's corner finds
    // the monitor, and a point far outside gives null rather than an error. Leaving out y is an
    // error that names both coordinates.
    expect_answers(w, {
                          {"windows:list", {}, {{"ok", {"main"}}}},
                          {"windows:scale", {}, {{"ok", 1}}},
                          {"windows:title_text", {}, {{"ok", "groups main"}}},
                          {"windows:inner_extent", {}, {{"ok", {{"width", 640}, {"height", 400}}}}},
                          {"windows:inner_origin", {}, {{"ok", {{"x", ox}, {"y", oy}}}}},
                          {"windows:outer_origin", {}, {{"ok", {{"x", frame.x}, {"y", frame.y}}}}},
                          {"windows:outer_extent", {}, {{"ok", {{"width", frame.width}, {"height", frame.height}}}}},
                          {"windows:fullscreen_state", {}, {{"ok", false}}},
                          {"windows:minimised_state", {}, {{"ok", false}}},
                          {"windows:maximised_state", {}, {{"ok", false}}},
                          {"windows:focused_state", {}, {{"ok", true}}},
                          {"windows:decoration_state", {}, {{"ok", true}}},
                          {"windows:resizable_state", {}, {{"ok", true}}},
                          {"windows:maximisable_state", {}, {{"ok", true}}},
                          {"windows:minimisable_state", {}, {{"ok", true}}},
                          {"windows:closable_state", {}, {{"ok", true}}},
                          {"windows:visible_state", {}, {{"ok", true}}},
                          {"windows:enabled_state", {}, {{"ok", true}}},
                          {"windows:on_top_state", {}, {{"ok", false}}},
                          {"windows:activity_label", {}, {{"ok", nullptr}}},
                          {"windows:scene_token", {}, {{"ok", nullptr}}},
                          {"windows:monitor_at_point", {{"x", screen.x + 1}, {"y", screen.y + 1}}, {{"ok", monitor}}},
                          {"windows:monitor_at_point", {{"x", -100000}, {"y", -100000}}, {{"ok", nullptr}}},
                          {"windows:monitor_at_point", {{"x", 1}},
                           {{"error", "command windows:monitor_at_point: x and y must be finite numbers of pixels"}}},
                      });
    // The frame of the window manager lies around the inner area.
    EXPECT_GE(frame.width, 640);
    // Equality is allowed, so the test also holds under a window manager that draws no border on
    // the left.
    EXPECT_LE(frame.x, ox);

    json theme = ok(w, "windows:theme_variant");
    // The machine's GTK settings decide between the two, so either is accepted.
    EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
    json primary = ok(w, "windows:monitor_primary");
    // A display does not need to have a primary monitor, and null is then the right answer.
    EXPECT_TRUE(primary.is_null() || primary == monitor) << primary;

    // The pointer, moved by the X server's own test extension.
    ASSERT_EQ(std::system("xdotool mousemove 123 77"), 0);
    // The result of the wait is not checked, because the comparison that follows fails with the
    // actual position if the pointer never got there. The command above needs xdotool and an X
    // display.
    host_test::spin_until([&] { return ok(w, "windows:pointer_position") == json{{"x", 123}, {"y", 77}}; });
    EXPECT_EQ(ok(w, "windows:pointer_position"), (json{{"x", 123}, {"y", 77}}));

    // The maximise toggle, seen through GTK.
    EXPECT_EQ(invoke(w, "windows:maximise_toggle"), (json{{"ok", nullptr}}));
    // Maximising goes through the window manager and comes back as a state change later, so the
    // test waits until GTK knows of it before it asks the command for the state.
    EXPECT_TRUE(host_test::spin_until([&] { return gtk_window_is_maximized(window); }));
    EXPECT_EQ(invoke(w, "windows:maximised_state"), (json{{"ok", true}}));
    EXPECT_EQ(invoke(w, "windows:maximise_toggle"), (json{{"ok", nullptr}}));
    // The second toggle has to restore the window, which shows that the command looks at the
    // present state and does not simply maximise.
    EXPECT_TRUE(host_test::spin_until([&] { return !gtk_window_is_maximized(window); }));
}

TEST_F(GroupsTest, WebviewsListPlaceAndDeveloperTools)
{
    auto w = open("main");
    auto second = open("kelmo-battle-2");
    WebKitWebView* view = view_of(w);
    GtkAllocation allocation;
    // The sizes are read from GTK after the page has loaded and serve as the expected view_extent.
    // Without a menu bar the view starts at 0, 0; the menu test below checks how that origin
    // moves. The list is expected with kelmo-battle-2 before main although main was opened first,
    // so it does not follow the order of opening.
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    expect_answers(w, {
                          {"webviews:list",
                           {},
                           {{"ok",
                             {{{"label", "kelmo-battle-2"}, {"windowLabel", "kelmo-battle-2"}},
                              {{"label", "main"}, {"windowLabel", "main"}}}}}},
                          {"webviews:view_origin", {}, {{"ok", {{"x", 0}, {"y", 0}}}}},
                          {"webviews:view_extent",
                           {},
                           {{"ok", {{"width", allocation.width}, {"height", allocation.height}}}}},
                      });
    // The view fills the width that open() asked for. This anchors the comparison above, where
    // both sides come from the running window.
    EXPECT_EQ(allocation.width, 640);

    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The command answers with the new state: true when it opened the tools, false when it closed
    // them.
    EXPECT_EQ(invoke(w, "webviews:devtools_toggle"), (json{{"ok", true}}));
    // The inspector has a web view of its own once it is open, which takes some turns of the main
    // loop. Waiting for it makes sure that the next toggle meets open tools.
    EXPECT_TRUE(host_test::spin_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
    EXPECT_EQ(invoke(w, "webviews:devtools_toggle"), (json{{"ok", false}}));
    // The other webview's tools were never opened.
    EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view_of(second))), nullptr);
}

namespace {

// A 3 by 2 PNG whose pixels are all different, encoded by GdkPixbuf.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> png_and_pixels()
{
    // Three by two pixels of four bytes each make 24.
    std::vector<uint8_t> rgba(24);
    for (int i = 0; i < 6; ++i) {
        // The factors keep each value within a byte: the last pixel, i = 5, is 200, 55, 35, 250.
        // Red and green run in opposite directions and alpha differs from pixel to pixel, so
        // swapped channels, swapped rows or a lost alpha show up in the comparison.
        rgba[4 * i] = uint8_t(40 * i);
        rgba[4 * i + 1] = uint8_t(255 - 40 * i);
        rgba[4 * i + 2] = uint8_t(7 * i);
        rgba[4 * i + 3] = uint8_t(255 - i);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    for (int y = 0; y < 2; ++y) {
        // GdkPixbuf may pad its rows, so the rows are copied one at a time: 12 bytes of pixels
        // from the packed source to a target that advances by the row stride. A single copy of 24
        // bytes would misplace the second row if there is padding.
        std::copy_n(rgba.data() + y * 12, 12, gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf));
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    // The first of the two closing nullptrs leaves out the error report and the second ends the
    // variable list of save options.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    // The bytes are copied into the vector before GLib's buffer is freed in the next line; the
    // caller owns both returned vectors.
    std::vector<uint8_t> png(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return {png, rgba};
}

}  // namespace

TEST_F(GroupsTest, ImagesAreResourcesOfTheApplication)
{
    auto w = open("main");
    auto [png, pixels] = png_and_pixels();

    // Two pixels in one row, so 2 * 1 * 4 = 8 bytes have to be sent. The answer is a resource id;
    // the assertion below catches the null that ok() returns after an error, before the id is used
    // in further calls.
    json from_rgba = ok(w, "images:from_rgba", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(from_rgba.is_number_unsigned()) << from_rgba;
    // A vector of bytes turns into a JSON array of numbers, which is the form in which a page
    // sends image data.
    json from_png = ok(w, "images:from_encoded", {{"bytes", png}});
    ASSERT_TRUE(from_png.is_number_unsigned()) << from_png;

    // A file in the application's data directory may be opened; the same
    // file elsewhere, or reached through ".." or a link out of it, not.
    fs::path own = fs::path(g_get_user_data_dir()) / "io.kelmo.desktop.dravik";
    fs::create_directories(own / "icons");
    // The process id in the name keeps test runs that happen at the same time apart.
    fs::path outside = fs::temp_directory_path() / ("groups-test-" + std::to_string(getpid()));
    fs::create_directories(outside);
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete on disk before the page asks for it.
    for (const auto& where : {own / "icons" / "a.png", outside / "a.png"}) {
        std::ofstream(where, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    // A link left by an earlier run would make create_symlink throw. Removing a path that does not
    // exist is no error, and on a link it removes the link and not its target.
    fs::remove(own / "link.png");
    fs::create_symlink(outside / "a.png", own / "link.png");
    json from_file = ok(w, "images:from_file", {{"path", (own / "icons" / "a.png").string()}});
    ASSERT_TRUE(from_file.is_number_unsigned()) << from_file;
    // One text serves for each refusal below, whichever rule was broken. The relative
    // "icons/a.png" is among them although that file exists under the application's directory: a
    // relative path is not looked up there.
    const json refused = {{"error", "images: only an existing file in the application's own directories can be opened"}};

    // The order of the checks matters for the huge sides: 2^33 * 2^33 is 2^66, which wraps to 0 in
    // 64 bits and would then agree with the empty pixel array. Checking each side against 32768
    // first keeps the product small. The three readings of pixel_bytes show that raw pixels,
    // encoded bytes and a file all end up as the same plain RGBA data.
    expect_answers(
        w, {
               {"images:dimensions", {{"rid", from_rgba}}, {{"ok", {{"width", 2}, {"height", 1}}}}},
               {"images:pixel_bytes", {{"rid", from_rgba}}, {{"ok", {1, 2, 3, 4, 5, 6, 7, 8}}}},
               {"images:dimensions", {{"rid", from_png}}, {{"ok", {{"width", 3}, {"height", 2}}}}},
               {"images:pixel_bytes", {{"rid", from_png}}, {{"ok", pixels}}},
               {"images:pixel_bytes", {{"rid", from_file}}, {{"ok", pixels}}},
               {"images:from_rgba", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}},
                {{"error", "images: 2 by 1 RGBA pixels take 8 bytes, not 3"}}},
               {"images:from_rgba", {{"rgba", json::array()}, {"width", 0}, {"height", 1}},
                {{"error", "images: width and height must be between 1 and 32768"}}},
               // Sides whose product would overflow are refused before any
               // pixel is read.
               {"images:from_rgba", {{"rgba", json::array()}, {"width", 1ull << 33}, {"height", 1ull << 33}},
                {{"error", "images: width and height must be between 1 and 32768"}}},
               {"images:from_rgba", {{"rgba", {256, 0, 0, 0}}, {"width", 1}, {"height", 1}},
                {{"error", "invalid args `rgba` for command `images:from_rgba`: expected an array of bytes "
                           "(integers 0 to 255)"}}},
               {"images:from_file", {{"path", (outside / "a.png").string()}}, refused},
               {"images:from_file", {{"path", (own / ".." / ".." / "a.png").string()}}, refused},
               {"images:from_file", {{"path", (own / "link.png").string()}}, refused},
               {"images:from_file", {{"path", "icons/a.png"}}, refused},
           });
    json garbage = invoke(w, "images:from_encoded", {{"bytes", {1, 2, 3, 4}}});
    // rfind with position 0 tests for a prefix. The rest of the message is left open, as it may
    // come from the decoder.
    EXPECT_EQ(garbage.value("error", "").rfind("images: the image could not be decoded", 0), 0u) << garbage;
    fs::remove_all(outside);
}

namespace {

// Computes the checksum that ends a PNG chunk, bit by bit and without a table, which is fast
// enough for the few bytes used here. Each byte is mixed into the low end, followed by eight
// shifts, and the result is inverted; for no bytes at all that gives ~0xffffffff, which is 0.
uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xffffffff;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) ? 0xedb88320 ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

// The start of a PNG that declares width by height RGBA pixels: its header
// and a first piece of pixel data, which is where a decoder learns the size.
std::vector<uint8_t> png_start(uint32_t width, uint32_t height)
{
    // The eight bytes that open a PNG file; decoders recognise the format by them.
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends one chunk to out: length, type, data, checksum. It works on out by reference, so the
    // chunks land in the order of the calls.
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        auto be32 = [&](uint32_t v) {
            // PNG stores numbers with the highest byte first. The shifts 24, 16, 8 and 0 write
            // 20000 as 0, 0, 78, 32, since 78 * 256 + 32 = 20000.
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(uint8_t(v >> shift));
            }
        };
        be32(uint32_t(data.size()));
        // The position is taken after the length and before the type, because the checksum covers
        // type and data but not the length. For the header that is 4 + 13 = 17 bytes, while the
        // length field says 13.
        size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(crc32(out.data() + start, out.size() - start));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(uint8_t(v >> shift));
        }
    }
    // These five bytes follow the two four-byte sides and bring the header to the 13 bytes that
    // PNG fixes for it.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", {0x78, 0x9c, 0x63, 0x60, 0x18, 0x05, 0xa3, 0x60, 0x14, 0x0c, 0x77, 0x00, 0x00});
    return out;
}

// The text stays well below 200 bytes whatever sides it declares, because the size is only a pair
// of numbers in it. Decoding is what would turn them into memory.
std::vector<uint8_t> svg(int width, int height)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
                       std::to_string(height) + "'><rect width='100%' height='100%' fill='red'/></svg>";
    return {text.begin(), text.end()};
}

// A field of /proc/self/status in kilobytes, or -1.
long status_kb(const std::string& field)
{
    // The kernel produces this file anew when it is opened, so each call sees the current values.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The colon makes sure that the whole field name matched and not just the start of a
        // longer one.
        if (line.starts_with(field + ":")) {
            // Skips the name and the colon; atol then passes over the blanks and stops at the unit
            // after the digits.
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

}  // namespace

// An image of a few bytes may declare gigabytes of pixels: the declared
// size is refused before anything is decoded, and the process's peak
// memory stays low.
TEST_F(GroupsTest, EncodedImagesAreRefusedPastTheirLimitsBeforeDecoding)
{
    auto w = open("main");
    fs::path own = fs::path(g_get_user_data_dir()) / "io.kelmo.desktop.dravik";
    fs::create_directories(own);
    // Each side, 20000, is within the limit of 32768, but the product is 400,000,000 pixels, far
    // above 16,777,216. It is the number of pixels that refuses this image, not its sides.
    auto bomb = svg(20000, 20000);
    std::ofstream(own / "bomb.svg", std::ios::binary).write(reinterpret_cast<const char*>(bomb.data()), bomb.size());
    const std::string too_many = "images: the image is refused before decoding: 20000 by 20000 pixels are more "
                                 "than the 16777216 an image may hold";
    // The counterpart: 40000 by 1 has few pixels, but one side is too long.
    const std::string sides = "images: the image is refused before decoding: width and height must be between 1 "
                              "and 32768";

    // Writing 5 resets the peak resident size to the current one.
    ASSERT_TRUE(std::ofstream("/proc/self/clear_refs") << "5");
    // Read after the reset, so that the difference from the later peak covers the calls below and
    // not what the process used while it was starting.
    const long before = status_kb("VmRSS");
    ASSERT_GT(before, 0);
    // SVG and PNG are both tried because their sizes become known in different ways, one from the
    // text and one from a binary header, and the image from a file must meet the same limits as
    // one sent in bytes. For raw pixels, 4097 * 4097 = 16,785,409 lies just past the limit, which
    // is 4096 * 4096; the size is refused before the empty array is compared with it.
    expect_answers(w, {
                          {"images:from_encoded", {{"bytes", svg(20000, 20000)}}, {{"error", too_many}}},
                          {"images:from_encoded", {{"bytes", png_start(20000, 20000)}}, {{"error", too_many}}},
                          {"images:from_encoded", {{"bytes", svg(40000, 1)}}, {{"error", sides}}},
                          {"images:from_encoded", {{"bytes", png_start(1, 40000)}}, {{"error", sides}}},
                          {"images:from_file", {{"path", (own / "bomb.svg").string()}}, {{"error", too_many}}},
                          {"images:from_encoded", {{"bytes", json::array()}},
                           {{"error", "invalid args `bytes` for command `images:from_encoded`: the image bytes are "
                                      "empty"}}},
                          // Raw pixels have the same limits.
                          {"images:from_rgba", {{"rgba", json::array()}, {"width", 4097}, {"height", 4097}},
                           {{"error", "images: 4097 by 4097 pixels are more than the 16777216 an image may hold"}}},
                      });
    // VmHWM is the highest resident size since the reset. It catches a decoder that allocates and
    // frees again before the call returns, which the current size would not show.
    const long peak = status_kb("VmHWM");
    // Both values are in kilobytes, so the allowance is 100 MB. Decoding 20000 by 20000 pixels at
    // four bytes each would take 1,600,000,000 bytes, about fifteen times as much.
    EXPECT_LT(peak - before, 100 * 1024) << "peak " << peak << " kB, before " << before << " kB";

    // Images within the limits still decode, SVG among them.
    json small = ok(w, "images:from_encoded", {{"bytes", svg(3, 2)}});
    // A limit that refused too much would pass the cases above, so a small image has to go through
    // and keep its size of 3 by 2.
    ASSERT_TRUE(small.is_number_unsigned()) << small;
    EXPECT_EQ(invoke(w, "images:dimensions", {{"rid", small}}), (json{{"ok", {{"width", 3}, {"height", 2}}}}));
}

// Released ids, ids never given out, ids of the wrong kind and ids that are
// not ids at all are errors; the application goes on.
TEST_F(GroupsTest, BadResourceIdsAreErrors)
{
    auto w = open("main");
    // An image and a menu are made because they share one range of ids: the menu's id is known to
    // images:dimensions, which has to answer that it is of the wrong kind and not that it is
    // missing.
    json image = ok(w, "images:from_rgba", {{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}});
    json menu = ok(w, "menus:create", {{"kind", "menu"}});
    uint64_t image_id = image.get<uint64_t>();
    uint64_t menu_id = menu["rid"].get<uint64_t>();
    // The shared wording for an id that is not in use, whether it was released or never given out.
    auto not_found = [](uint64_t id) { return json{{"error", "resource id " + std::to_string(id) + " not found"}}; };
    // The order counts in the first cases: the image is released once with success, and from then
    // on its id is unknown to release and dimensions alike. Of the ids that are no ids, -1, "1"
    // and 1.5 fail while the arguments are read, each with its own text; a string of digits is not
    // converted to a number. add_last has its own message for items, which does not tell an
    // unknown id from a wrong kind.
    expect_answers(
        w, {
               {"resources:release", {{"rid", image_id}}, {{"ok", nullptr}}},
               {"resources:release", {{"rid", image_id}}, not_found(image_id)},
               {"images:dimensions", {{"rid", image_id}}, not_found(image_id)},
               {"images:pixel_bytes", {{"rid", 999999}}, not_found(999999)},
               {"images:dimensions", {{"rid", menu_id}},
                {{"error", "resource id " + std::to_string(menu_id) + " is not an image"}}},
               {"menus:label_read", {{"rid", 999999}}, not_found(999999)},
               {"menus:add_last", {{"rid", menu_id}, {"items", {999999}}},
                {{"error", "resource id 999999 is not a menu item"}}},
               {"images:dimensions", {{"rid", -1}},
                {{"error", "invalid args `rid` for command `images:dimensions`: expected a non-negative integer, "
                           "found a negative number"}}},
               {"images:dimensions", {{"rid", "1"}},
                {{"error", "invalid args `rid` for command `images:dimensions`: expected an unsigned integer, found "
                           "string"}}},
               {"resources:release", {{"rid", 1.5}},
                {{"error", "invalid args `rid` for command `resources:release`: expected an unsigned 64-bit integer, "
                           "found a fraction or a number out of range"}}},
           });
    // The menu still answers, so the failed calls with its id, as an image and as a target for a
    // bad item, neither released nor damaged it.
    EXPECT_EQ(invoke(w, "menus:item_kind", {{"rid", menu_id}}), (json{{"ok", "menu"}}));
}

// Ids belong to the application that gave them out: a second application
// in the same process does not know them.
TEST_F(GroupsTest, ResourceIdsAreValidOnlyInTheirApplication)
{
    auto w = open("main");
    json first = ok(w, "images:from_rgba", {{"rgba", {1, 1, 1, 1}}, {"width", 1}, {"height", 1}});
    ASSERT_TRUE(first.is_number_unsigned());

    // Built from the same context while the fixture's application is still running. Its window
    // also gets the label "main", so the two calls below differ in nothing but the application
    // they reach.
    auto other = host::AppBuilder().build(manifest::build_app_context(manifest::make_asset_table()));
    ASSERT_TRUE(other.has_value()) << other.error();
    auto ow = host::WindowBuilder(other->handle(), "main", host::AppPage{"index.html"}).build();
    ASSERT_TRUE(ow.has_value()) << ow.error();
    ASSERT_TRUE(host_test::wait_loaded(*ow, PAGE_URL));
    // The second application has given out no ids, so an id from the first must be unknown to it
    // and not lead to the other's image.
    EXPECT_EQ(invoke(*ow, "images:dimensions", {{"rid", first}}),
              (json{{"error", "resource id " + first.dump() + " not found"}}));
    // The refused call in the other application has left the first one's image in place.
    EXPECT_EQ(invoke(w, "images:dimensions", {{"rid", first}}), (json{{"ok", {{"width", 1}, {"height", 1}}}}));
    (void)ow->close();
    // TearDown closes the windows of m_app and knows nothing of this application. Its window has
    // to be gone before other is destroyed at the end of the test.
    host_test::spin_until([&] { return other->handle().windows().empty(); });
}

namespace {

// Finds the bar as the first child of the box that fills the window, and gives null if there is no
// box or its first child is something else. g_list_free releases the list alone; the widgets
// belong to their container.
GtkWidget* menu_bar_of(GtkWindow* window)
{
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (!GTK_IS_BOX(box)) {
        return nullptr;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = children && GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return bar;
}

// Writes an item as it appears: the label, then "[x]" or "[ ]" for a check item, then "(off)" if
// it is disabled, as in "Open (off)". Separators come first because GTK treats them as menu items
// too, and they have no label to show.
std::string item_text(GtkWidget* item)
{
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        return "---";
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string text = label ? label : "";
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
        text += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? " [x]" : " [ ]";
    }
    if (!gtk_widget_get_sensitive(item)) {
        text += " (off)";
    }
    return text;
}

// The labels of a menu shell's items; a submenu's follow in braces.
std::string shell_text(GtkWidget* shell)
{
    // Calls itself for each submenu, so a whole tree becomes one line that a test can compare,
    // such as "File {Open, Autosave [x]}, Help". A submenu without items would show as "{}".
    std::string out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l != nullptr; l = l->next) {
        auto* item = GTK_WIDGET(l->data);
        out += (out.empty() ? "" : ", ") + item_text(item);
        if (GtkWidget* sub = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr) {
            out += " {" + shell_text(sub) + "}";
        }
    }
    g_list_free(children);
    return out;
}

// Gives the item at the index, counted from 0, or null past the end; the walk through the deep
// menu further down uses that null as its way out on an empty menu.
GtkWidget* first_item(GtkWidget* shell, int index)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    GtkWidget* item = GTK_WIDGET(g_list_nth_data(children, index));
    g_list_free(children);
    return item;
}

}  // namespace

TEST_F(GroupsTest, MenuBuiltByThePageShowsInTheWindow)
{
    auto w = open("main");
    GtkWindow* window = gtk_window_of(w);
    // The menu is put together in a mixed way, with items given at creation and one added
    // afterwards, and is shown after that. The lists activated and ids are kept on window because
    // later scripts run separately and would not see local constants.
    std::string built = host_test::run_js(w, R"(
        const H = __KELMO_HOST__;
        const make = (args) => H.invoke('menus:create', args);
        const open = await make({kind: 'normal', id: 'open', text: 'Open', accelerator: '<Control>o'});
        const sep = await make({kind: 'separator'});
        const save = await make({kind: 'check', id: 'autosave', text: 'Autosave', checked: true});
        const file = await make({kind: 'submenu', id: 'file', text: 'File', items: [open.rid, sep.rid, save.rid]});
        const help = await make({kind: 'normal', id: 'help', text: 'Help'});
        const bar = await make({kind: 'menu', id: 'bar', items: [file.rid]});
        await H.invoke('menus:add_last', {rid: bar.rid, items: [help.rid]});
        await H.invoke('menus:show_in_window', {rid: bar.rid});
        window.activated = [];
        await H.listen('kelmo://menu', e => activated.push(e.payload));
        window.ids = {open: open.rid, save: save.rid, file: file.rid, help: help.rid, bar: bar.rid};
        return ids;)");
    json ids = json::parse(built, nullptr, false);
    ASSERT_TRUE(ids.is_object()) << built;

    GtkWidget* bar = menu_bar_of(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(shell_text(bar), "File {Open, ---, Autosave [x]}, Help");
    // GTK gives a widget a height of 1 until it has been laid out, so a larger value means that
    // the bar has its real size and the view below it has moved.
    ASSERT_TRUE(host_test::spin_until([&] { return gtk_widget_get_allocated_height(bar) > 1; }));
    // The webview moved down below the bar.
    EXPECT_EQ(ok(w, "webviews:view_origin"), (json{{"x", 0}, {"y", gtk_widget_get_allocated_height(bar)}}));
    // Optional: with the variable set, a picture of the screen is written to the path it names.
    // The short wait lets the window be painted first.
    if (const char* shot = std::getenv("HOST_GROUP_SCREENSHOT")) {
        host_test::spin_for(300ms);
        EXPECT_EQ(std::system(("import -window root " + std::string(shot)).c_str()), 0);
    }

    auto rid = [&](const char* name) { return ids[name].get<uint64_t>(); };
    // The form in which the menu commands describe an item. A menu has no text of its own, so
    // "bar" is expected with an empty one.
    auto describe = [&](const char* name, const char* id, const char* kind, const char* text) {
        return json{{"ok", {{"rid", rid(name)}, {"id", id}, {"kind", kind}, {"text", text}}}};
    };
    // The reads come before the changes, as checked_read still expects the state from creation.
    // Positions are treated differently by purpose: asking for a child at 9 gives null, while
    // inserting at 5 into a bar of two items is an error. Adding bar to file would close a circle,
    // because bar already holds file.
    expect_answers(
        w, {
               {"menus:window_menu_read", {}, describe("bar", "bar", "menu", "")},
               {"menus:child_at", {{"rid", rid("bar")}, {"position", 1}}, describe("help", "help", "normal", "Help")},
               {"menus:child_at", {{"rid", rid("bar")}, {"position", 9}}, {{"ok", nullptr}}},
               {"menus:find_by_id", {{"rid", rid("bar")}, {"id", "autosave"}},
                describe("save", "autosave", "check", "Autosave")},
               {"menus:find_by_id", {{"rid", rid("bar")}, {"id", "nothing"}}, {{"ok", nullptr}}},
               {"menus:item_kind", {{"rid", rid("file")}}, {{"ok", "submenu"}}},
               {"menus:label_read", {{"rid", rid("open")}}, {{"ok", "Open"}}},
               {"menus:checked_read", {{"rid", rid("save")}}, {{"ok", true}}},
               {"menus:checked_read", {{"rid", rid("open")}},
                {{"error", "menus: only a check item is checked or not"}}},
               {"menus:enabled_read", {{"rid", rid("open")}}, {{"ok", true}}},
               // Changes show at once in the window.
               {"menus:label_change", {{"rid", rid("help")}, {"text", "About"}}, {{"ok", nullptr}}},
               {"menus:enabled_change", {{"rid", rid("open")}, {"enabled", false}}, {{"ok", nullptr}}},
               {"menus:checked_change", {{"rid", rid("save")}, {"checked", false}}, {{"ok", nullptr}}},
               {"menus:accelerator_change", {{"rid", rid("open")}, {"accelerator", "not a key"}},
                {{"error", "menus: `not a key` is not an accelerator"}}},
               // A menu inside itself is refused.
               {"menus:add_last", {{"rid", rid("file")}, {"items", {rid("bar")}}},
                {{"error", "menus: a menu cannot hold itself"}}},
               {"menus:add_at", {{"rid", rid("bar")}, {"items", {rid("open")}}, {"position", 5}},
                {{"error", "menus: position 5 is past the end of the menu"}}},
               {"menus:show_in_window", {{"rid", rid("open")}},
                {{"error", "menus: only a menu can be a window's menu bar"}}},
           });
    // The bar is looked up again after changes, since the host is free to replace the widget and
    // the earlier pointer might then be stale.
    bar = menu_bar_of(window);
    ASSERT_NE(bar, nullptr);
    // The accepted changes, and no others, are visible: Open is off, Autosave is unchecked and
    // Help is now About. The refused calls in the same table have left no trace.
    EXPECT_EQ(shell_text(bar), "File {Open (off), ---, Autosave [ ]}, About");

    // Position 1 of File is the separator. Taking an item out by position answers with its
    // description, so the page can go on using it.
    json removed = invoke(w, "menus:take_out_at", {{"rid", rid("file")}, {"position", 1}});
    EXPECT_EQ(removed["ok"].value("kind", ""), "separator") << removed;
    // The second take_out of the same item answers false and is no error. The item itself still
    // exists and can be put back, here at position 0, in front of File.
    expect_answers(w, {
                          {"menus:take_out", {{"rid", rid("bar")}, {"item", rid("help")}}, {{"ok", true}}},
                          {"menus:take_out", {{"rid", rid("bar")}, {"item", rid("help")}}, {{"ok", false}}},
                          {"menus:add_at", {{"rid", rid("bar")}, {"items", {rid("help")}}, {"position", 0}},
                           {{"ok", nullptr}}},
                          {"menus:enabled_change", {{"rid", rid("open")}, {"enabled", true}}, {{"ok", nullptr}}},
                      });
    json children = ok(w, "menus:children", {{"rid", rid("bar")}});
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]["id"], "help");
    EXPECT_EQ(children[1]["id"], "file");
    bar = menu_bar_of(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(shell_text(bar), "About, File {Open, Autosave [ ]}");

    // Activating items as a user would: the page hears of it, and a check
    // item's state follows.
    GtkWidget* file_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(first_item(bar, 1)));
    // With the separator gone, Open is at 0 and Autosave at 1. Activating the check item toggles
    // it first, so the event already carries the new state, true; for the plain item checked is
    // false.
    gtk_menu_item_activate(GTK_MENU_ITEM(first_item(file_menu, 0)));
    gtk_menu_item_activate(GTK_MENU_ITEM(first_item(file_menu, 1)));
    EXPECT_TRUE(host_test::spin_until([&] { return host_test::run_js(w, "return activated.length;") == "2"; }));
    EXPECT_EQ(json::parse(host_test::run_js(w, "return activated;")),
              (json{{{"id", "open"}, {"checked", false}}, {{"id", "autosave"}, {"checked", true}}}));
    // The click has changed the host's own model as well, and not merely the widget.
    EXPECT_EQ(invoke(w, "menus:checked_read", {{"rid", rid("save")}}), (json{{"ok", true}}));

    // A pop-up over the webview, made from the same model.
    WebKitWebView* view = view_of(w);
    EXPECT_EQ(invoke(w, "menus:pop_up", {{"rid", rid("file")}, {"x", 20}, {"y", 30}}), (json{{"ok", nullptr}}));
    // The list belongs to GTK and is not freed, unlike the ones from gtk_container_get_children.
    GList* popups = gtk_menu_get_for_attach_widget(GTK_WIDGET(view));
    ASSERT_NE(popups, nullptr);
    GtkWidget* popup = GTK_WIDGET(popups->data);
    // The pop-up has widgets of its own while File is still in the bar, and it shows the check
    // mark that the activation above has set.
    EXPECT_EQ(shell_text(popup), "Open, Autosave [x]");
    EXPECT_TRUE(host_test::spin_until([&] { return gtk_widget_get_mapped(popup); }));
    // popdown hides the menu and the deactivation ends its hold on the input, which would
    // otherwise last into the checks below.
    gtk_menu_popdown(GTK_MENU(popup));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));

    expect_answers(w, {
                          {"menus:hide_from_window", {}, {{"ok", true}}},
                          {"menus:window_menu_read", {}, {{"ok", nullptr}}},
                          {"menus:hide_from_window", {}, {{"ok", false}}},
                      });
    EXPECT_EQ(menu_bar_of(window), nullptr);
}

// An item lies in one menu at most, so that menus are trees and no walk
// over them grows faster than their items: a node shared at every level
// would double each walk per level. Trees are at most 32 levels deep, the
// menu itself counted, whichever way they are built.
TEST_F(GroupsTest, MenusAreTreesOfBoundedDepth)
{
    auto w = open("main");
    // answer() turns success and failure alike into a value, with failures as strings that start
    // with "error: ", so the results can be collected in one object. The failed attempts must
    // leave the items free: s is refused twice in one submenu, and the submenu a can take it right
    // afterwards. In the loop, last moves on if a doubled submenu is accepted, so that sharing
    // would build up and show in the times.
    std::string out = host_test::run_js(w, R"(
        const H = __KELMO_HOST__;
        const make = (args) => H.invoke('menus:create', args);
        const answer = (p) => p.then(v => v === undefined ? null : v, e => 'error: ' + String(e));
        const out = {};
        const s = await make({kind: 'normal', id: 's'});
        out.twice = await answer(make({kind: 'submenu', items: [s.rid, s.rid]}));
        const a = await make({kind: 'submenu', items: [s.rid]});
        out.second = await answer(make({kind: 'submenu', items: [s.rid]}));
        const b = await make({kind: 'submenu'});
        out.added = await answer(H.invoke('menus:add_last', {rid: b.rid, items: [s.rid]}));
        out.taken = await answer(H.invoke('menus:take_out', {rid: a.rid, item: s.rid}));
        out.moved = await answer(H.invoke('menus:add_last', {rid: b.rid, items: [s.rid]}));

        // Thirty levels that would each hold the last twice: each is refused
        // at once, and the slowest answer is kept.
        let last = await make({kind: 'normal'});
        out.shared = [];
        out.slowest = 0;
        for (let i = 0; i < 30; ++i) {
            const start = performance.now();
            const next = await answer(make({kind: 'submenu', items: [last.rid, last.rid]}));
            out.slowest = Math.max(out.slowest, performance.now() - start);
            if (typeof next === 'string') {
                out.shared.push(next);
            } else {
                last = next;
            }
        }

        // A chain of 31 levels under a menu: 32 in all.
        let node = await make({kind: 'normal', id: 'leaf', text: 'Leaf'});
        const deepest = [];
        for (let i = 0; i < 30; ++i) {
            node = await make({kind: 'submenu', id: 'sub' + i, text: 'sub' + i, items: [node.rid]});
            deepest.push(node);
        }
        const bar = await make({kind: 'menu', id: 'bar', items: [node.rid]});
        out.over = await answer(make({kind: 'submenu', items: [bar.rid]}));
        out.shown = await answer(H.invoke('menus:show_in_window', {rid: bar.rid}));
        out.found = (await H.invoke('menus:find_by_id', {rid: bar.rid, id: 'leaf'})).id;
        // The deepest submenu is at level 31: an item fits below it, a
        // submenu holding an item does not.
        const inner = await make({kind: 'submenu', items: [(await make({kind: 'normal'})).rid]});
        out.deeper = await answer(H.invoke('menus:add_last', {rid: deepest[0].rid, items: [inner.rid]}));
        out.fits = await answer(H.invoke('menus:add_last', {rid: deepest[0].rid,
                                                              items: [(await make({kind: 'normal', text: 'X'})).rid]}));
        return out;)");
    json got = json::parse(out, nullptr, false);
    ASSERT_TRUE(got.is_object()) << out;
    // The text names the item that is already placed, not the menu it was to go into.
    const auto taken = [](int rid) {
        return "error: menus: resource id " + std::to_string(rid) + " is already in a menu; take it out first";
    };
    const std::string too_deep = "error: menus: menus nest at most 32 levels deep";
    // The item s is the first resource of a fresh application, so its id is 1. Anything created
    // before it in the script would change the number in these three lines.
    EXPECT_EQ(got["twice"], taken(1));
    EXPECT_EQ(got["second"], taken(1));
    EXPECT_EQ(got["added"], taken(1));
    EXPECT_EQ(got["taken"], true);
    // The same call that failed under "added" succeeds once the item has been taken out of its
    // first menu; null stands for a command that returns nothing.
    EXPECT_EQ(got["moved"], nullptr);
    ASSERT_EQ(got["shared"].size(), 30u) << got["shared"];
    // Generous for a loaded machine: a shared node at every level takes
    // seconds by the twentieth level.
    EXPECT_LT(got["slowest"].get<double>(), 1000) << got["slowest"];
    // The leaf, 30 submenus and the menu make 32 levels, so one more submenu around them would
    // make 33.
    EXPECT_EQ(got["over"], too_deep);
    EXPECT_EQ(got["shown"], nullptr);
    EXPECT_EQ(got["found"], "leaf");
    // The innermost submenu is at level 31. The submenu inner would sit at 32 and its item at 33,
    // which is refused, while a plain item at 32 fits. The depth of what is added counts, not just
    // the place where it is added.
    EXPECT_EQ(got["deeper"], too_deep);
    EXPECT_EQ(got["fits"], nullptr);

    // The window shows all 32 levels: the bar and 30 submenus, the last
    // holding the items of level 32.
    GtkWidget* shell = menu_bar_of(gtk_window_of(w));
    ASSERT_NE(shell, nullptr);
    // Starts at 1 for the bar itself; the 30 submenus below it bring the count to 31.
    int shells = 1;
    std::string deepest_items;
    // Follows the first item down from shell to shell. The leaf has no submenu and ends the walk,
    // and the texts of its shell are kept; the X added by the script stands next to it there.
    for (GtkWidget* item = first_item(shell, 0); item != nullptr; item = first_item(shell, 0)) {
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
        if (sub == nullptr) {
            deepest_items = shell_text(shell);
            break;
        }
        shell = sub;
        ++shells;
    }
    EXPECT_EQ(shells, 31);
    EXPECT_EQ(deepest_items, "Leaf, X");
}

namespace {

// The widgets of a menu shell's items, in order.
std::vector<GtkWidget*> items_of(GtkWidget* shell)
{
    // The addresses themselves are what the test below needs: an equal pointer before and after a
    // change means that the item kept its widget.
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l != nullptr; l = l->next) {
        out.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(children);
    return out;
}

}  // namespace

// A change of one item of a large shown menu changes that item's widget
// alone; items added to a submenu make only that submenu's items again; a
// shown menu holds at most 5000 items.
TEST_F(GroupsTest, ChangesOfAShownMenuTouchOnlyTheirWidgetsAndShownMenusAreCapped)
{
    auto w = open("main");
    // The 5000 items are made in batches of 250, so that not all calls are under way at once.
    // Promise.all keeps the order, so items[i] has the id "i" + i. Items 0 to 1999 go into Big,
    // where number 3 is a check item, and 2001 to 4996 into Rest, which is not shown yet. Item
    // 2000 and those from 4997 on stay free for later steps.
    std::string built = host_test::run_js(w, R"(
        const H = __KELMO_HOST__;
        const make = (args) => H.invoke('menus:create', args);
        window.items = [];
        for (let i = 0; i < 5000; i += 250) {
            items.push(...await Promise.all(Array.from({length: 250}, (_, k) =>
                make({kind: i + k == 3 ? 'check' : 'normal', id: 'i' + (i + k), text: 'item ' + (i + k)}))));
        }
        const rids = (from, to) => items.slice(from, to).map(n => n.rid);
        const big = await make({kind: 'submenu', text: 'Big', items: rids(0, 2000)});
        const one = await make({kind: 'normal', text: 'One'});
        const small = await make({kind: 'submenu', text: 'Small', items: [one.rid]});
        const bar = await make({kind: 'menu', items: [big.rid, small.rid]});
        await H.invoke('menus:show_in_window', {rid: bar.rid});
        window.heard = [];
        await H.listen('kelmo://menu', e => heard.push(e.payload.id));
        const rest = await make({kind: 'submenu', text: 'Rest', items: rids(2001, 4997)});
        return {bar: bar.rid, small: small.rid, rest: rest.rid, item: rids(0, 5000)};)");
    json ids = json::parse(built, nullptr, false);
    ASSERT_TRUE(ids.is_object()) << built;
    const auto item = [&](int i) { return ids["item"][i].get<uint64_t>(); };
    const uint64_t bar = ids["bar"].get<uint64_t>();

    GtkWidget* bar_shell = menu_bar_of(gtk_window_of(w));
    ASSERT_NE(bar_shell, nullptr);
    GtkWidget* big = gtk_menu_item_get_submenu(GTK_MENU_ITEM(first_item(bar_shell, 0)));
    GtkWidget* small = gtk_menu_item_get_submenu(GTK_MENU_ITEM(first_item(bar_shell, 1)));
    // Taken before any change, as the reference for which widgets are kept.
    const std::vector<GtkWidget*> before = items_of(big);
    ASSERT_EQ(before.size(), 2000u);

    // Three changes of single items in the large submenu and one addition to the small one, which
    // must not disturb the large one.
    expect_answers(w, {
                          {"menus:label_change", {{"rid", item(1000)}, {"text", "Changed"}}, {{"ok", nullptr}}},
                          {"menus:enabled_change", {{"rid", item(7)}, {"enabled", false}}, {{"ok", nullptr}}},
                          {"menus:checked_change", {{"rid", item(3)}, {"checked", true}}, {{"ok", nullptr}}},
                          {"menus:add_last", {{"rid", ids["small"]}, {"items", {item(2000)}}}, {{"ok", nullptr}}},
                      });
    // The same 2000 addresses in the same order: the texts and states below have changed on the
    // existing widgets.
    EXPECT_EQ(items_of(big), before);
    EXPECT_EQ(item_text(before[1000]), "Changed");
    EXPECT_EQ(item_text(before[999]), "item 999");
    EXPECT_EQ(item_text(before[7]), "item 7 (off)");
    EXPECT_EQ(item_text(before[3]), "item 3 [x]");
    EXPECT_EQ(shell_text(small), "One, item 2000");

    // An accelerator has no setter: that item alone is made again, in its
    // place.
    EXPECT_EQ(invoke(w, "menus:accelerator_change", {{"rid", item(10)}, {"accelerator", "<Control>k"}}),
              (json{{"ok", nullptr}}));
    const std::vector<GtkWidget*> after = items_of(big);
    ASSERT_EQ(after.size(), 2000u);
    // Only item 10 may have a new widget. The old one may be gone by now, so before[10] is
    // compared as an address and not read. The loop stops at the first unexpected difference, as a
    // rebuilt menu would otherwise report thousands.
    for (size_t i = 0; i < after.size(); ++i) {
        if (i == 10) {
            EXPECT_NE(after[i], before[i]);
            EXPECT_EQ(item_text(after[i]), "item 10");
        } else if (after[i] != before[i]) {
            ADD_FAILURE() << "item " << i << " was made again";
            break;
        }
    }

    // The page changed the check item; only a user's activation is heard.
    gtk_menu_item_activate(GTK_MENU_ITEM(after[20]));
    // Setting a GTK check item's state also emits its activate signal, so the host has to tell a
    // change by the page from one by the user. If it did not, "i3" from the change above would
    // stand before "i20" in the list.
    EXPECT_TRUE(host_test::spin_until([&] { return host_test::run_js(w, "return heard;") != "[]"; }));
    EXPECT_EQ(host_test::run_js(w, "return heard;"), R"(["i20"])");

    // The bar holds 2004 items; 2996 more under one submenu pass the cap.
    const json capped = {{"error", "menus: a shown menu holds at most 5000 items"}};
    // Each submenu counts as an item itself: Big with 2000, Small with 2, so 2004. Rest brings 1 +
    // 2996 and would make 5001; with one item taken out it is 5000 exactly and fits, and a single
    // further item is too many. A refused addition leaves its item free, since the same calls
    // succeed later. After hiding, the menu grows to 5001, and both ways of showing it are
    // refused.
    expect_answers(w, {
                          {"menus:add_last", {{"rid", bar}, {"items", {ids["rest"]}}}, capped},
                          {"menus:take_out_at", {{"rid", ids["rest"]}, {"position", 0}},
                           {{"ok", {{"rid", item(2001)}, {"id", "i2001"}, {"kind", "normal"}, {"text", "item 2001"}}}}},
                          {"menus:add_last", {{"rid", bar}, {"items", {ids["rest"]}}}, {{"ok", nullptr}}},
                          {"menus:add_last", {{"rid", ids["small"]}, {"items", {item(4997)}}}, capped},
                          // A menu that is not shown may hold more, but it
                          // cannot be shown.
                          {"menus:hide_from_window", {}, {{"ok", true}}},
                          {"menus:add_last", {{"rid", ids["small"]}, {"items", {item(4997)}}}, {{"ok", nullptr}}},
                          {"menus:show_in_window", {{"rid", bar}}, capped},
                          {"menus:pop_up", {{"rid", bar}}, capped},
                      });
    // The refused show must not leave a bar behind, not even an empty one.
    EXPECT_EQ(menu_bar_of(gtk_window_of(w)), nullptr);
}

// Without a pointer event a pop-up's grab never ends by itself; closing the
// window dismisses it and closes.
TEST_F(GroupsTest, CloseAfterAPopUpClosesTheWindow)
{
    auto w = open("main");
    json item = ok(w, "menus:create", {{"kind", "normal"}, {"text", "Item"}});
    json menu = ok(w, "menus:create", {{"kind", "menu"}, {"items", {item["rid"]}}});
    ASSERT_EQ(invoke(w, "menus:pop_up", {{"rid", menu["rid"]}, {"x", 10}, {"y", 10}}), (json{{"ok", nullptr}}));
    GList* popups = gtk_menu_get_for_attach_widget(GTK_WIDGET(view_of(w)));
    ASSERT_NE(popups, nullptr);
    GtkWidget* popup = GTK_WIDGET(popups->data);
    // The pop-up takes hold of the input when it is on the screen, so closing any earlier would
    // not test the case.
    ASSERT_TRUE(host_test::spin_until([&] { return gtk_widget_get_mapped(popup); }));
    ASSERT_TRUE(w.close().has_value());
    // Waits for the host to drop the window from its list, which happens some time after close()
    // has returned.
    EXPECT_TRUE(host_test::spin_until([&] { return m_app->handle().windows().empty(); }));
}

// Two windows talk through the events group; the application's own events
// (the update progress among them) reach page listeners, and no page may
// send them; an unlistened handler hears nothing more.
TEST_F(GroupsTest, EventsRoundTripBetweenTwoWindows)
{
    auto main = open("main");
    auto battle = open("kelmo-battle-2");
    // The order of the calls matters: the later unlisten names handler 2, which is the pong
    // listener because it is registered second. The list heard lies on window, so that later
    // scripts can read and reset it.
    const char* listen_all = R"(
        window.heard = [];
        await __KELMO_HOST__.listen('ping', e => heard.push(['ping', e.payload]));
        await __KELMO_HOST__.listen('pong', e => heard.push(['pong', e.payload]));
        await __KELMO_HOST__.listen('kelmo://update-progress', e => heard.push(['progress', e.payload]));
        return true;)";
    ASSERT_EQ(host_test::run_js(main, listen_all), "true");
    // The second window answers every ping with a pong to the sender.
    ASSERT_EQ(host_test::run_js(battle, R"(
        window.heard = [];
        await __KELMO_HOST__.listen('ping', e => {
            heard.push(['ping', e.payload]);
            __KELMO_HOST__.emitTo(e.payload.from, 'pong', {n: e.payload.n + 1});
        });
        return true;)"),
              "true");

    // Asks the page again on each call, so it can be used inside a wait.
    auto heard = [](const host::WindowHandle& w) { return json::parse(host_test::run_js(w, "return heard;")); };
    // The ping goes to one window by label. The main window listens for pings too and must not get
    // this one, so its list holds just the pong, with n raised from 1 to 2 by the other page.
    EXPECT_EQ(invoke(main, "events:emit_to", {{"target", "kelmo-battle-2"}, {"event", "ping"},
                                              {"payload", {{"from", "main"}, {"n", 1}}}}),
              (json{{"ok", nullptr}}));
    EXPECT_TRUE(host_test::spin_until([&] { return heard(main).size() == 1; }));
    EXPECT_EQ(heard(main), json::array({json::array({"pong", {{"n", 2}}})}));
    EXPECT_EQ(heard(battle), json::array({json::array({"ping", {{"from", "main"}, {"n", 1}}})}));

    // The application's progress events, as the update commands send them.
    ASSERT_TRUE(m_app->handle().emit("kelmo://update-progress", {{"received", 512}, {"total", 2048}}).has_value());
    // The event joins the pong as the second entry. The other window has no listener for it, so
    // its list stays as it is.
    EXPECT_TRUE(host_test::spin_until([&] { return heard(main).size() == 2; }));
    EXPECT_EQ(heard(main)[1], (json{"progress", {{"received", 512}, {"total", 2048}}}));

    // After unlistening, the main window no longer hears pongs; emit to all
    // still reaches the second window's ping listener (and its pong comes
    // back to nobody).
    ASSERT_EQ(host_test::run_js(main, R"(
        window.heard = [];
        await __KELMO_HOST__.invoke('events:unlisten', {event: 'pong', handler: 2});
        await __KELMO_HOST__.emit('ping', {from: 'main', n: 10});
        return true;)"),
              "true");
    // The second window's list was not reset, so the new ping is its second entry, after the one
    // with n = 1.
    EXPECT_TRUE(host_test::spin_until([&] { return heard(battle).size() == 2; }));
    EXPECT_EQ(heard(battle)[1], (json{"ping", {{"from", "main"}, {"n", 10}}}));
    // That something does not arrive cannot be waited for, so the test gives a late pong, which
    // would carry n = 11, a fixed time to appear.
    host_test::spin_for(300ms);
    // The ping is there because emit also reaches the window that sent it; the pong is missing.
    EXPECT_EQ(heard(main), json::array({json::array({"ping", {{"from", "main"}, {"n", 10}}})}));

    // Names under kelmo:// are the host's own: a page may not emit them, to
    // all windows or to one, nor send arguments nested past the limit. The
    // host's own events still arrive, and first: nothing came before them.
    ASSERT_EQ(host_test::run_js(battle, R"(
        await __KELMO_HOST__.listen('kelmo://menu', e => heard.push(['menu', e.payload]));
        return true;)"),
              "true");
    // Wraps a number in 600 arrays, clearly past the limit of 512 levels on a command's arguments.
    json nested = 1;
    for (int i = 0; i < 600; ++i) {
        nested = json::array({nested});
    }
    const std::string own = " are the application's own; a page cannot emit them";
    // The refusals come while both windows listen for the names in question, so a forged event
    // that slipped through would be recorded in their lists.
    expect_answers(main, {
                             {"events:emit", {{"event", "kelmo://update-progress"}, {"payload", {{"received", 1}}}},
                              {{"error", "command events:emit: event names under kelmo://" + own}}},
                             {"events:emit_to",
                              {{"target", "kelmo-battle-2"}, {"event", "kelmo://menu"}, {"payload", {{"id", "fake"}}}},
                              {{"error", "command events:emit_to: event names under kelmo://" + own}}},
                             {"events:emit", {{"event", "deep"}, {"payload", nested}},
                              {{"error", "command events:emit: the arguments nest deeper than 512 levels"}}},
                         });
    // Sent by the application and not by a page, under the same names that were just refused.
    ASSERT_TRUE(m_app->handle().emit_to("kelmo-battle-2", "kelmo://menu", {{"id", "real"}}).has_value());
    ASSERT_TRUE(m_app->handle().emit("kelmo://update-progress", {{"received", 2048}, {"total", 2048}}).has_value());
    // The second window has its two pings and the menu event, the main window its ping and the
    // progress. A forged event would have arrived earlier and taken the place that the next two
    // lines look at.
    EXPECT_TRUE(host_test::spin_until([&] { return heard(battle).size() == 3 && heard(main).size() == 2; }));
    EXPECT_EQ(heard(battle)[2], (json{"menu", {{"id", "real"}}}));
    EXPECT_EQ(heard(main)[1], (json{"progress", {{"received", 2048}, {"total", 2048}}}));
}
