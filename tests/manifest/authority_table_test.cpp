// Who may call what under the shell's capability table, and what routing
// then does with an admitted call.
#include <gtest/gtest.h>

#include <set>

#include <kelmo/build_config.h>

#include "host/group_manifests.h"
#include "manifest/capability.h"
#include "manifest/manifest.h"
#include "weburl/url.h"

namespace {

enum class Outcome { NotAllowed, Runs, GroupNotFound, CommandNotFound };

// The routing that follows admission: group keys go to the registered
// groups (tray is granted but not registered), bare keys to the shell's
// handler, which takes seventeen of the twenty own keys.
Outcome route(std::string_view key)
{
    if (auto colon = key.find(':'); colon != std::string_view::npos) {
        const host::CommandGroup* group = host::find_command_group(key.substr(0, colon));
        if (group == nullptr || group->name == "tray") {
            return Outcome::GroupNotFound;
        }
        auto names = host::command_names(*group);
        return std::find(names.begin(), names.end(), key.substr(colon + 1)) != names.end() ? Outcome::Runs
                                                                                           : Outcome::CommandNotFound;
    }
    return key.starts_with("zuvo_") ? Outcome::CommandNotFound : Outcome::Runs;
}

const std::string PANEL = std::string(kelmo::config::SERVICE_BASE_URL) + "/app/dravik?standalone=1&sv=1.0.0.14";
const std::string SERVICE_HOST(weburl::parse(kelmo::config::SERVICE_BASE_URL).value().hostname());

struct Case {
    std::string key;
    std::string window;
    std::string origin;  // "local", or the page's address
    Outcome outcome;
};

class ShellAuthorityTable : public testing::Test {
protected:
    Outcome call(const Case& c) const
    {
        std::optional<weburl::Url> address;
        host::CallerOrigin origin{.local = true};
        if (c.origin != "local") {
            auto parsed = weburl::parse(c.origin);
            EXPECT_TRUE(parsed.has_value()) << c.origin;
            if (!parsed.has_value()) {
                return Outcome::NotAllowed;
            }
            address = *parsed;
            origin = host::CallerOrigin{.local = false, .address = &*address};
        }
        // Windows here have one webview, labelled like the window.
        if (m_context.authority.check(c.key, c.window, c.window, origin) == Verdict::NotAllowed) {
            return Outcome::NotAllowed;
        }
        return route(c.key);
    }

    using Verdict = host::CommandAuthority::Verdict;
    host::AppContext m_context = manifest::build_app_context(nullptr);
};

TEST_F(ShellAuthorityTable, AdmitsAndRefuses)
{
    const std::string domain = kelmo::config::SERVICE_DOMAIN;
    const std::vector<Case> cases = {
        {"tts_speak", "main", PANEL, Outcome::Runs},
        {"tts_speak", "kelmo-game", PANEL, Outcome::NotAllowed},
        {"events:listen", "kelmo-game", PANEL, Outcome::NotAllowed},
        {"tts_speak", "kelmo-battle-", PANEL, Outcome::Runs},
        {"tts_speak", "kelmo-battle-7", PANEL, Outcome::Runs},
        {"tts_speak", "kelmo-battle", PANEL, Outcome::NotAllowed},
        {"tts_speak", "Main", PANEL, Outcome::NotAllowed},
        {"tts_speak", "private-1", "local", Outcome::Runs},
        {"tts_speak", "private", "local", Outcome::NotAllowed},
        {"kelmo_signin_state", "main", "local", Outcome::Runs},
        // Origins.
        {"tts_speak", "main", "http://" + SERVICE_HOST + "/app/dravik", Outcome::NotAllowed},
        {"tts_speak", "main", "https://" + domain + "/", Outcome::NotAllowed},
        {"tts_speak", "main", "https://a.b." + domain + "/x", Outcome::Runs},
        {"tts_speak", "main", std::string(kelmo::config::SECOND_SERVICE_ORIGIN) + "/p?q#f", Outcome::Runs},
        {"tts_speak", "main", "https://" + SERVICE_HOST + ":8443/app", Outcome::NotAllowed},
        {"tts_speak", "main", "https://" + SERVICE_HOST + ".evil.example/", Outcome::NotAllowed},
        {"tts_speak", "main", "https://evil" + domain + "/", Outcome::NotAllowed},
        {"tts_speak", "main", "https://example.com/", Outcome::NotAllowed},
        {"tts_speak", "main", "file:///index.html", Outcome::NotAllowed},
        // Keys: unknown ones are refused before routing; granted ones without
        // a handler or group reach routing and fail there.
        {"zuvo_devtools", "main", PANEL, Outcome::CommandNotFound},
        {"zuvo_private_window", "private-x", "local", Outcome::CommandNotFound},
        {"tts_speek", "main", PANEL, Outcome::NotAllowed},
        {"kelmo-window-ctl", "main", PANEL, Outcome::NotAllowed},
        {"tray:create", "main", PANEL, Outcome::GroupNotFound},
        {"tray:change_tooltip", "main", "local", Outcome::GroupNotFound},
        {"clipboard:read_text", "main", PANEL, Outcome::NotAllowed},
        {"app:version_text", "main", PANEL, Outcome::Runs},
        {"windows:maximise_toggle", "main", PANEL, Outcome::Runs},
        {"webviews:devtools_toggle", "main", PANEL, Outcome::Runs},
        // Named in a manifest but in no default set: granted to no one.
        {"windows:request_close", "main", PANEL, Outcome::NotAllowed},
        {"windows:change_inner_extent", "main", "local", Outcome::NotAllowed},
        {"webviews:go_to", "main", PANEL, Outcome::NotAllowed},
        {"app:show_all", "main", PANEL, Outcome::NotAllowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.window + " / " + c.origin);
        EXPECT_EQ(call(c), c.outcome);
    }
}

// Every granted key under each of the four origins and three window
// patterns, and none under a window they do not match.
TEST_F(ShellAuthorityTable, EveryGrantedKeyTheSameWay)
{
    const std::string domain = kelmo::config::SERVICE_DOMAIN;
    const std::vector<std::string> origins = {"local", PANEL, std::string(kelmo::config::SECOND_SERVICE_ORIGIN) + "/",
                                              "https://x." + domain + "/"};
    for (const auto& [key, grants] : m_context.authority.allowed) {
        SCOPED_TRACE(key);
        for (const std::string& origin : origins) {
            for (const char* window : {"main", "kelmo-battle-1", "private-2"}) {
                EXPECT_NE(call({key, window, origin, Outcome::Runs}), Outcome::NotAllowed) << window << " " << origin;
            }
            EXPECT_EQ(call({key, "kelmo-game", origin, Outcome::NotAllowed}), Outcome::NotAllowed) << origin;
        }
    }
}

}  // namespace
