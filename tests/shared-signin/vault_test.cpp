/*
 * Tests the vault on two levels. A scripted backend first shows how the answers of a keyring
 * become a record, no record or an error; then a fixture runs the same operations against a real
 * Secret Service. There, secret-tool and the helper program play the other programs that share the
 * item, and dbus-monitor shows what the vault sends. The keyring tests share one item, so the
 * fixture empties it before and after each test and they must not run side by side. The last test
 * starts a process without a session bus.
 */
#include "signin/vault.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <thread>

#include "store_test_util.h"

// POSIX leaves it to the program to declare this. It is handed to the monitor process and copied,
// with one change, for the probe in the last test.
extern char** environ;

namespace {

using signin::Vault;

const std::string TOKEN = "abcDEF012+-./=_~";
// Already in the fixed compact form. It must not contain a single quote, because peer_store puts
// it between single quotes in a shell command.
const std::string RECORD = R"({"v":1,"user_id":"peer-user","refresh_token":"abcDEF012+-./=_~","updated_at":7})";

// A backend that answers what the test tells it to.
class ScriptedBackend final : public signin::KeyringBackend {
public:
    // Starts as a success that holds no text, which stands for "no item". An empty optional and an
    // error are different answers here, and the load test depends on telling them apart.
    tl::expected<std::optional<std::string>, std::string> m_read = std::optional<std::string>();
    tl::expected<void, std::string> m_write;
    tl::expected<void, std::string> m_delete;
    std::string m_written;

    tl::expected<std::optional<std::string>, std::string> read_secret(std::string_view, std::string_view) override
    {
        return m_read;
    }
    tl::expected<void, std::string> write_secret(std::string_view, std::string_view, std::string_view secret) override
    {
        // Kept even when the scripted answer is a failure, so a test can see what was handed over
        // in either case.
        m_written = secret;
        return m_write;
    }
    tl::expected<void, std::string> delete_item(std::string_view, std::string_view) override { return m_delete; }
};

enum class Loaded { Record, None, Error };

// The outer layer must be asked first: an error has no inner optional to look into.
Loaded kind(const tl::expected<std::optional<signin::SharedRecord>, std::string>& r)
{
    return !r.has_value() ? Loaded::Error : r->has_value() ? Loaded::Record : Loaded::None;
}

// Text that is valid but is no acceptable record counts as no record, whether it is not JSON or
// has the wrong version. Bytes that are not UTF-8 count as an error, like a failure of the keyring
// itself.
TEST(VaultOverBackend, TellsNoRecordFromKeyringFailure)
{
    using Read = tl::expected<std::optional<std::string>, std::string>;
    struct Case {
        const char* what;
        Read read;
        Loaded loaded;
    };
    const Case cases[] = {
        {"no item", Read(std::optional<std::string>()), Loaded::None},
        {"a record", Read(RECORD), Loaded::Record},
        {"not JSON", Read(std::string("hello")), Loaded::None},
        {"a record breaking a rule", Read(std::string(R"({"v":2,"user_id":"u","refresh_token":"abcDEF012+-./=_~"})")), Loaded::None},
        {"not UTF-8", Read(std::string("{\"v\":1,\"user_id\":\"\xff\"}")), Loaded::Error},
        {"keyring failure", Read(tl::unexpected(std::string("no keyring"))), Loaded::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new backend for each row, so no answer is carried over. The test keeps its own pointer
        // to the object the vault uses and can script it from outside.
        auto backend = std::make_shared<ScriptedBackend>();
        backend->m_read = c.read;
        EXPECT_EQ(kind(Vault(backend).load()), c.loaded);
    }
}

TEST(VaultOverBackend, PassesWritesAndDeletionsThrough)
{
    auto backend = std::make_shared<ScriptedBackend>();
    const Vault vault(backend);
    EXPECT_EQ(vault.service(), "ir.kelmo.desktop.signin");
    EXPECT_EQ(vault.user(), "shared");
    // A default-made expected<void> is a success, so store and remove succeed until the refusals
    // are set below. The same vault then sees the changed answers through the shared backend.
    EXPECT_TRUE(vault.store(RECORD).has_value());
    EXPECT_EQ(backend->m_written, RECORD);
    EXPECT_TRUE(vault.remove().has_value());
    backend->m_write = tl::unexpected(std::string("refused"));
    backend->m_delete = tl::unexpected(std::string("refused"));
    EXPECT_FALSE(vault.store(RECORD).has_value());
    EXPECT_FALSE(vault.remove().has_value());
}

struct Output {
    // Stays -1 when the command could not be started. Otherwise it is the wait status from pclose,
    // not the bare exit code, so compare it with 0 only.
    int status = -1;
    std::string text;
};

// Runs the command through the shell and collects its output until it closes the stream. The
// redirection is appended as text, so in a pipeline it applies to the last command, and that
// command also decides the status.
Output run(const std::string& command)
{
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.text.append(buffer, n);
    out.status = ::pclose(pipe);
    return out;
}

// One item as `secret-tool search` prints it: label, secret, schema and
// attribute.NAME lines.
using Item = std::map<std::string, std::string>;

// A line that begins with a bracket opens a new item, and the "name = value" lines after it belong
// to that item. Output with no such header, an error message for instance, gives an empty list.
// The status of the command is not looked at.
std::vector<Item> search_items()
{
    const auto out = run("secret-tool search --all service ir.kelmo.desktop.signin");
    std::vector<Item> items;
    std::size_t pos = 0;
    while (pos < out.text.size()) {
        auto end = out.text.find('\n', pos);
        // The last line may lack its line feed. The end is then the size of the text, and the next
        // position lies past it, which ends the loop.
        if (end == std::string::npos)
            end = out.text.size();
        const std::string line = out.text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.front() == '[') {
            items.emplace_back();
            continue;
        }
        // Splits at the first separator, so a value that itself contains " = " stays whole. The 3
        // added below is the length of the separator.
        const auto eq = line.find(" = ");
        if (eq != std::string::npos && !items.empty())
            items.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return items;
}

std::map<std::string, std::string> attributes_of(const Item& item)
{
    std::map<std::string, std::string> attributes;
    for (const auto& [key, value] : item) {
        // A search from the end limited to position 0 is a test for a prefix. The prefix has 10
        // characters, so "attribute.service" gives "service".
        if (key.rfind("attribute.", 0) == 0)
            attributes[key.substr(10)] = value;
    }
    return attributes;
}

// Stores an item as another program would, through secret-tool. `extra` are
// further attribute pairs after service and username.
void peer_store(const std::string& secret, const std::string& extra)
{
    // printf with %s adds no line feed, so the stored secret is exactly the given text. `extra`
    // stands without quotes, so the shell splits it into separate words, and an empty one adds
    // none.
    const auto out = run("printf '%s' '" + secret + "' | secret-tool store --label=peer service ir.kelmo.desktop.signin username shared " + extra);
    // A failed ASSERT leaves this function but not the test that called it, which goes on to its
    // own checks.
    ASSERT_EQ(out.status, 0) << "secret-tool store failed";
}

// Lets any bytes travel as a plain word on a shell command line. The helper turns each pair of
// digits back into a byte.
std::string hex(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (const char c : bytes) {
        // Without the cast, a byte such as 0xff could be a negative char and be printed as
        // ffffffff, of which the buffer would keep just two digits.
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

// The CreateItem call of the Secret Service API as dbus-monitor prints it:
// the item properties sent, the attributes and label among them, and the
// secret's content type (the secret itself travels encrypted).
struct CreateItemCall {
    bool seen = false;
    // Names in the order in which they were sent, so comparing the list also shows that no further
    // property was sent.
    std::vector<std::string> properties;
    std::map<std::string, std::string> attributes;
    std::string label;
    std::string content_type;
};

// Walks the printed call line by line and needs only the quoted strings. The last property name
// seen decides whether a string is the label or part of the attributes. With no call in the text,
// `seen` stays false.
CreateItemCall parse_create_item(const std::string& monitor)
{
    CreateItemCall call;
    const auto start = monitor.find("member=CreateItem");
    if (start == std::string::npos)
        return call;
    call.seen = true;
    std::stringstream lines(monitor.substr(start));
    std::string line, property, key;
    bool in_secret = false;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        const std::string text = line.substr(first);
        // The next message on the bus begins here, and its strings must not be mixed into this
        // call.
        if (text.rfind("method call", 0) == 0 || text.rfind("signal", 0) == 0)
            break;
        // The secret is a structure that comes after the properties. Its session is printed as an
        // object path and its data as bytes, so the one string in it is the content type.
        if (text == "struct {")
            in_secret = true;
        const auto open = text.find("string \"");
        if (open == std::string::npos)
            continue;
        // The 8 is the length of the word string, a space and the opening quote. For `string
        // "shared"` the closing quote is at 14, and 14 - 0 - 8 gives the 6 characters of the
        // value. Searching for the last quote keeps quotes inside a value.
        const std::string value = text.substr(open + 8, text.rfind('"') - open - 8);
        if (in_secret) {
            call.content_type = value;
        } else if (value.rfind("org.freedesktop.Secret.Item.", 0) == 0) {
            property = value;
            call.properties.push_back(value);
        } else if (property == "org.freedesktop.Secret.Item.Label") {
            call.label = value;
        } else if (property == "org.freedesktop.Secret.Item.Attributes") {
            // Attributes are printed as alternating names and values. An empty `key` means that
            // the next string is a name, so it is cleared after each pair.
            if (key.empty()) {
                key = value;
            } else {
                call.attributes[key] = value;
                key.clear();
            }
        }
    }
    return call;
}

// Runs dbus-monitor on the CreateItem calls of the session bus while alive.
class CreateItemMonitor {
public:
    explicit CreateItemMonitor(const std::filesystem::path& log)
        : m_log(log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output descriptor 1 of the child goes straight to the log file, which wait_for reads
        // again and again while the monitor is still writing.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = "/usr/bin/dbus-monitor", session = "--session";
        std::string rule = "type=method_call,interface=org.freedesktop.Secret.Collection,member=CreateItem";
        char* argv[] = {program.data(), session.data(), rule.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The monitor is in place once the bus has told it its name was
        // taken away again (it becomes a monitor).
        wait_for("member=NameLost");
    }
    ~CreateItemMonitor()
    {
        // The test for a positive number matters: after a failed start the number is -1, and kill
        // with -1 would signal every process this user may signal. Waiting afterwards leaves no
        // zombie behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // The first CreateItem call, once it has been printed in full.
    CreateItemCall call()
    {
        // The replace flag is the last argument of CreateItem and its boolean. Once it is in the
        // log, the properties and the secret before it are there too.
        wait_for("boolean");
        return parse_create_item(signin::test::read_file(m_log));
    }

private:
    void wait_for(const std::string& text)
    {
        // Looks up to 100 times with 50 ms between, about 5 seconds in all. Running out of time is
        // not reported here; it shows later, as a call that was not seen or is incomplete.
        for (int i = 0; i < 100 && signin::test::read_file(m_log).find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::filesystem::path m_log;
    pid_t m_pid = -1;
};

// Tests against the real Secret Service of tests/with-services. They share
// its one item and run one at a time (RESOURCE_LOCK keyring).
class KeyringVault : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never touch a user's own keyring.
        if (::getenv("KELMO_TEST_SERVICES") == nullptr)
            GTEST_FAIL() << "run under tests/with-services, which provides a private Secret Service";
        // Set only after the check above. GoogleTest runs TearDown even when SetUp has failed, and
        // this flag then keeps it from clearing a keyring that is not the test's own.
        m_private = true;
        clear();
    }
    void TearDown() override
    {
        if (m_private)
            clear();
    }

    static void clear()
    {
        // Repeats the clearing because one run may leave items behind, and stops after five so
        // that a keyring that cannot be emptied fails the test instead of hanging it.
        for (int i = 0; i < 5 && !search_items().empty(); ++i)
            run("secret-tool clear service ir.kelmo.desktop.signin");
        ASSERT_TRUE(search_items().empty());
    }

    bool m_private = false;
    const Vault m_vault;
};

// Follows one item through its life: absent, stored, read by another program, loaded, replaced and
// removed. Loading and removing are also tried with nothing there, at the start and at the end.
TEST_F(KeyringVault, StoresTheItemThatOtherShellsMatch)
{
    EXPECT_EQ(kind(m_vault.load()), Loaded::None);
    EXPECT_TRUE(m_vault.remove().has_value());  // no item is success

    const auto record = signin::SharedRecord::create("user-1", TOKEN);
    ASSERT_TRUE(record.has_value());
    const std::map<std::string, std::string> expected = {
        {"application", "kelmo-signin-store"},
        {"service", "ir.kelmo.desktop.signin"},
        {"target", "default"},
        {"username", "shared"},
    };
    // Made of the same values as the attributes: user name, service, target and application, so a
    // change to one of them changes both expectations.
    const std::string label = "shared@ir.kelmo.desktop.signin:default (kelmo-signin-store 1.0)";
    {
        // What the client asks the Secret Service for: exactly the four
        // attributes (no xdg:schema) and no item type, a text/plain secret.
        signin::test::TempDir tmp;
        // Must be running before the store, since it sees only calls made while it listens. It is
        // declared after the directory and so ends first, while its log file still exists.
        CreateItemMonitor monitor(tmp.path() / "monitor");
        ASSERT_TRUE(m_vault.store(record->to_json()).has_value());
        const auto call = monitor.call();
        ASSERT_TRUE(call.seen);
        EXPECT_EQ(call.attributes, expected);
        EXPECT_EQ(call.properties, (std::vector<std::string>{"org.freedesktop.Secret.Item.Attributes", "org.freedesktop.Secret.Item.Label"}));
        EXPECT_EQ(call.label, label);
        EXPECT_EQ(call.content_type, "text/plain");
    }

    // What a peer reads back. gnome-keyring may add an xdg:schema of its own
    // when it reloads its keyring file, which secret-tool shows as a
    // "schema" line and not among the attributes; peers match on the four.
    auto items = search_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(attributes_of(items[0]), expected);
    EXPECT_EQ(items[0]["label"], label);
    EXPECT_EQ(items[0]["secret"], record->to_json());

    auto loaded = m_vault.load();
    ASSERT_EQ(kind(loaded), Loaded::Record);
    EXPECT_EQ((*loaded)->to_json(), record->to_json());

    // A second store replaces the secret of the same item.
    const auto next = signin::SharedRecord::create("user-2", TOKEN + "x");
    // Both the user id and the token differ from the first record, so the old secret cannot pass
    // for the new one.
    ASSERT_TRUE(m_vault.store(next->to_json()).has_value());
    items = search_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["secret"], next->to_json());

    ASSERT_TRUE(m_vault.remove().has_value());
    EXPECT_TRUE(search_items().empty());
    EXPECT_EQ(kind(m_vault.load()), Loaded::None);
    EXPECT_TRUE(m_vault.remove().has_value());
}

TEST_F(KeyringVault, UsesItemsThatOtherProgramsWrote)
{
    // From the most to the least exact match: with target and application, with application alone,
    // and with just service and user name.
    const char* const forms[] = {"target default application other-shell", "application other-shell", ""};
    for (const char* extra : forms) {
        SCOPED_TRACE(extra);
        clear();
        peer_store(RECORD, extra);
        auto loaded = m_vault.load();
        ASSERT_EQ(kind(loaded), Loaded::Record);
        EXPECT_EQ((*loaded)->user_id(), "peer-user");
        EXPECT_EQ((*loaded)->updated_at(), 7);

        // Storing writes into the peer's item instead of adding a second one.
        const auto record = signin::SharedRecord::create("mine", TOKEN);
        ASSERT_TRUE(m_vault.store(record->to_json()).has_value());
        const auto items = search_items();
        ASSERT_EQ(items.size(), 1u);
        // The label is still the peer's, which shows that the item was kept and only its secret
        // changed.
        EXPECT_EQ(items.front().at("label"), "peer");
        EXPECT_EQ(items.front().at("secret"), record->to_json());

        ASSERT_TRUE(m_vault.remove().has_value());
        EXPECT_TRUE(search_items().empty());
    }
}

// In each pair the two items differ only by application, so neither is the better match: once with
// a target on both and once with none. All three operations must then give an error.
TEST_F(KeyringVault, SeveralMatchingItemsFailAndChangeNothing)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"target default application a", "target default application b"},
        {"application a", "application b"},
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first);
        clear();
        peer_store(RECORD, first);
        peer_store("second", second);
        EXPECT_EQ(kind(m_vault.load()), Loaded::Error);
        EXPECT_FALSE(m_vault.store(signin::SharedRecord::create("mine", TOKEN)->to_json()).has_value());
        EXPECT_FALSE(m_vault.remove().has_value());
        auto items = search_items();
        ASSERT_EQ(items.size(), 2u);
        // A multiset, because the order in which the search lists the items is not part of the
        // expectation.
        std::multiset<std::string> secrets = {items[0]["secret"], items[1]["secret"]};
        EXPECT_EQ(secrets, (std::multiset<std::string>{RECORD, "second"}));
    }

    // An item with the target is found before one without it anywhere.
    clear();
    // Here one item has the target and the other does not, so the same service and user name on
    // both are no conflict, and the record is chosen.
    peer_store(RECORD, "target default");
    peer_store("second", "application other");
    auto loaded = m_vault.load();
    ASSERT_EQ(kind(loaded), Loaded::Record);
    EXPECT_EQ((*loaded)->user_id(), "peer-user");
}

TEST_F(KeyringVault, JudgesTheSecretsBytesNotItsContentType)
{
    struct Case {
        const char* content_type;
        std::string secret;
        Loaded loaded;
    };
    const Case cases[] = {
        {"text/plain; charset=utf8", RECORD, Loaded::Record},
        {"application/octet-stream", RECORD, Loaded::Record},
        {"text/plain", "{\"v\":1,\"user_id\":\"\xff\xfe\"}", Loaded::Error},
        {"text/plain", "no record", Loaded::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        clear();
        // The quotes around the content type are needed: the semicolon in the first row would
        // otherwise end the shell command.
        const auto out = run(std::string(SIGNIN_STORE_HELPER) + " peer-store '" + c.content_type + "' " + hex(c.secret)
                             + " service=ir.kelmo.desktop.signin username=shared target=default");
        ASSERT_EQ(out.status, 0) << "the peer could not store its item";
        EXPECT_EQ(kind(m_vault.load()), c.loaded);
        // Loading leaves whatever it found in the keyring.
        EXPECT_EQ(search_items().size(), 1u);
    }
}

// Uses a separate process so that the bus address can be changed without touching this one. The
// address points into a fresh directory where nothing listens. None of the three operations may
// pass this off as an empty keyring.
TEST(NoSessionBus, EveryOperationIsAnErrorNotNoRecord)
{
    signin::test::TempDir tmp;
    const std::string address = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp.path() / "no-bus").string();
    std::vector<std::string> env_strings = {address};
    for (char** e = environ; *e != nullptr; ++e) {
        // Leaves out the inherited address, so that the new one is the only entry with that name.
        if (std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            env_strings.emplace_back(*e);
    }
    // Points into the strings above, so that list must not change until the process has been
    // started. The null pointer at the end marks where the list stops.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = SIGNIN_STORE_HELPER;
    std::string verb = "vault-probe";
    char* argv[] = {program.data(), verb.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    // Reading ends when no process holds the write end any longer, which is why this process
    // closed its own copy first. Otherwise the loop would wait for ever.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after reading: a child that filled the pipe would block, and waiting for it
    // first would never end.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "load=error store=error remove=error\n");
}

}  // namespace
