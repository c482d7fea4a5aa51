// Who may call what under the shell's capability table, and what routing
// then does with an admitted call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <kelmo/build_config.h>

#include "commands.h"
#include "groups/registry.h"
#include "host/call.h"
#include "host/group_manifests.h"
#include "internal.h"
#include "manifest/capability.h"
#include "manifest/manifest.h"
#include "weburl/url.h"

namespace {

enum class Outcome { NotAllowed, Runs, GroupNotFound, CommandNotFound };

void PrintTo(Outcome outcome, std::ostream* out)
{
    constexpr const char* names[] = {"NotAllowed", "Runs", "GroupNotFound", "CommandNotFound"};
    *out << names[static_cast<int>(outcome)];
}

// Collects what a routed call is answered; any thread.
struct Answers : host::detail::Responder {
    std::mutex mutex;
    std::vector<std::string> texts;
    void deliver(bool, std::string text) override
    {
        std::lock_guard lock(mutex);
        texts.push_back(std::move(text));
    }
    std::optional<std::string> first()
    {
        std::lock_guard lock(mutex);
        return texts.empty() ? std::nullopt : std::optional(texts.front());
    }
};

// The routing that follows admission, asked of the host's own router with
// the shell's handler behind it. A group key is looked up in the router's
// table of registered groups and their commands, not run. A bare key is
// routed for real, on an application core with no window and no managed
// state, an empty PATH and the shared sign-in off: every shell command then
// fails at its first check or answers false, touching no program, keyring
// or service, so all that shows is whether the handler took the key.
class Router {
public:
    Router()
    {
        m_core->handler = shell::command_handler;
        m_core->tasks = std::make_unique<host::TaskPool>(1);
        m_core->blocking = std::make_unique<host::BlockingPool>(*m_core->tasks, 1);
    }

    Outcome route(std::string_view key) const
    {
        if (auto colon = key.find(':'); colon != std::string_view::npos) {
            const auto* group = host::detail::find_registered_group(key.substr(0, colon));
            if (group == nullptr) {
                return Outcome::GroupNotFound;
            }
            for (const auto& command : group->commands) {
                if (command.name == key.substr(colon + 1)) {
                    return Outcome::Runs;
                }
            }
            return Outcome::CommandNotFound;
        }
        auto answers = std::make_shared<Answers>();
        m_core->route(host::Call(std::string(key), nlohmann::json::object(), {}, m_core, answers));
        // Every command answers soon here; waiting for it keeps no task
        // running past the test.
        for (int i = 0; i < 500 && !answers->first().has_value(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto answer = answers->first();
        EXPECT_TRUE(answer.has_value()) << key << " was never answered";
        const std::string not_found = nlohmann::json("command " + std::string(key) + " not found").dump();
        return answer == not_found ? Outcome::CommandNotFound : Outcome::Runs;
    }

private:
    std::shared_ptr<host::detail::AppCore> m_core = std::make_shared<host::detail::AppCore>();
};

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
    void SetUp() override
    {
        for (const char* name : {"PATH", "KELMO_SHARED_SIGNIN"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("PATH", m_empty.c_str(), 1);
        ::setenv("KELMO_SHARED_SIGNIN", "0", 1);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value.has_value()) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::filesystem::remove(m_empty);
    }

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
        return m_router.route(c.key);
    }

    using Verdict = host::CommandAuthority::Verdict;
    host::AppContext m_context = manifest::build_app_context(nullptr);
    Router m_router;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    const std::string m_empty = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "kelmo-empty-path-XXXXXX").string();
        return ::mkdtemp(dir.data()) != nullptr ? dir : std::string("/nonexistent");
    }();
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
// patterns, and none under a window they do not match. Each runs, but for
// the three keys of the other shell, which no handler takes, and the tray
// group, which is granted but never registered.
TEST_F(ShellAuthorityTable, EveryGrantedKeyTheSameWay)
{
    auto expected = [](std::string_view key) {
        if (key.starts_with("zuvo_")) {
            return Outcome::CommandNotFound;
        }
        return key.starts_with("tray:") ? Outcome::GroupNotFound : Outcome::Runs;
    };
    const std::string domain = kelmo::config::SERVICE_DOMAIN;
    const std::vector<std::string> origins = {"local", PANEL, std::string(kelmo::config::SECOND_SERVICE_ORIGIN) + "/",
                                              "https://x." + domain + "/"};
    for (const auto& [key, grants] : m_context.authority.allowed) {
        SCOPED_TRACE(key);
        for (const std::string& origin : origins) {
            for (const char* window : {"main", "kelmo-battle-1", "private-2"}) {
                EXPECT_EQ(call({key, window, origin, Outcome::Runs}), expected(key)) << window << " " << origin;
            }
            EXPECT_EQ(call({key, "kelmo-game", origin, Outcome::NotAllowed}), Outcome::NotAllowed) << origin;
        }
    }
}

}  // namespace
