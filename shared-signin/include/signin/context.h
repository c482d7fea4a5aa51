// What every sign-in operation shares: its context (vault, sign-in directory,
// lock wait, HTTP client), the failure it reduces everything to, the switch
// that turns shared sign-in off, the process-wide last-seen sign-out stamp,
// and the sign-out everywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <tl/expected.hpp>

#include "signin/net.h"
#include "signin/vault.h"

namespace signin {

// How long an operation waits for device.lock.
inline constexpr std::chrono::milliseconds LOCK_WAIT{3000};

// The context of one sign-in operation. Each operation builds its own, uses
// it on one thread and drops it when it ends; a context is never cached or
// shared between threads.
struct SigninContext {
    // The desktop keyring's vault, the given sign-in directory (callers pass
    // signin_dir()), LOCK_WAIT and http_client(). Cannot fail.
    explicit SigninContext(std::filesystem::path dir);
    // Every member given, for a test that brings its own keyring backend,
    // lock wait or client.
    SigninContext(Vault vault, std::filesystem::path dir, std::chrono::milliseconds lock_wait, HttpClient client);

    Vault vault;
    std::filesystem::path dir;
    std::chrono::milliseconds lock_wait;
    HttpClient client;
};

// The failure of a sign-in operation. Its word is what the page, the log and
// the command line show for it.
class SigninFailure {
public:
    enum class Kind {
        Busy,     // "busy": device.lock not obtained within the wait, or unusable
        Refused,  // "refused": the service refused the token or ticket
        NoVault,  // "no-vault": the keyring failed, or the record cannot be shared
        Text,     // one of the fixed words below
    };

    static SigninFailure busy() { return {Kind::Busy, "busy"}; }
    static SigninFailure refused() { return {Kind::Refused, "refused"}; }
    static SigninFailure no_vault() { return {Kind::NoVault, "no-vault"}; }
    static SigninFailure bad_token() { return {Kind::Text, "bad-token"}; }
    static SigninFailure bad_ticket() { return {Kind::Text, "bad-ticket"}; }
    static SigninFailure unavailable() { return {Kind::Text, "unavailable"}; }
    static SigninFailure bad_reply() { return {Kind::Text, "bad-reply"}; }

    Kind kind() const { return m_kind; }
    std::string_view word() const { return m_word; }
    friend bool operator==(const SigninFailure& a, const SigninFailure& b) { return a.m_kind == b.m_kind && a.word() == b.word(); }

private:
    SigninFailure(Kind kind, const char* word)
        : m_kind(kind)
        , m_word(word)
    {
    }
    Kind m_kind;
    const char* m_word;
};

// The failure for a failed service call: Refused, "unavailable" or "bad-reply".
SigninFailure net_failure_words(NetError error);

// False only when KELMO_SHARED_SIGNIN, with Unicode white space trimmed at
// both ends, is exactly "0"; unset, not UTF-8, empty or any other value give
// true. Reads the environment afresh at every call.
bool shared_signin_enabled();

// The newest sign-out stamp (milliseconds since the Unix epoch, as in
// signed-out-at) that this process has acted on; 0 at start. Used only
// through exchange() and load().
extern std::atomic<std::int64_t> last_seen_signout;

// Logs the user out at the service, removes the shared record from the
// keyring and writes the sign-out marker, all while holding device.lock.
// True when a record was there and is gone, false when there was none (an
// item that is no valid record counts as none and is removed too). Fails
// with Busy (lock not obtained: nothing happened) or NoVault (keyring not
// readable: nothing happened; or the item cannot be removed: the logout was
// made, the record stays and no marker is written). A failed or refused
// logout does not stop it. Writes no log line; blocks for up to the lock
// wait plus the client's request timeout. Not for the event-loop thread.
[[nodiscard]] tl::expected<bool, SigninFailure> sign_out_everywhere(SigninContext& context);

}  // namespace signin
