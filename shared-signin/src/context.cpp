#include "signin/context.h"

#include "signin/env.h"
#include "signin/lock.h"
#include "signin/marker.h"
#include "signin/text.h"

namespace signin {

std::atomic<std::int64_t> last_seen_signout{0};

SigninContext::SigninContext(std::filesystem::path dir)
    : SigninContext(Vault(), std::move(dir), LOCK_WAIT, http_client())
{
}

SigninContext::SigninContext(Vault vault_, std::filesystem::path dir_, std::chrono::milliseconds lock_wait_,
                             HttpClient client_)
    : vault(std::move(vault_))
    , dir(std::move(dir_))
    , lock_wait(lock_wait_)
    , client(std::move(client_))
{
}

SigninFailure net_failure_words(NetError error)
{
    switch (error) {
    case NetError::Refused:
        return SigninFailure::refused();
    case NetError::Unavailable:
        return SigninFailure::unavailable();
    case NetError::BadReply:
        break;
    }
    return SigninFailure::bad_reply();
}

bool shared_signin_enabled()
{
    const auto value = read_env_utf8("KELMO_SHARED_SIGNIN");
    return !value.has_value() || trim_unicode_space(*value) != "0";
}

tl::expected<bool, SigninFailure> sign_out_everywhere(SigninContext& context)
{
    auto lock = acquire_device_lock(context.dir, context.lock_wait);
    if (!lock.has_value())
        return tl::unexpected(SigninFailure::busy());

    const auto loaded = context.vault.load();
    if (!loaded.has_value()) {
        lock->release();
        return tl::unexpected(SigninFailure::no_vault());
    }
    const bool had_record = loaded->has_value();
    // The service may be down or refuse; the record goes all the same, so
    // that no shell signs in with it again.
    if (had_record)
        logout_everywhere(context.client, (*loaded)->refresh_token());

    if (!context.vault.remove().has_value()) {
        // The record stays, so the other shells must not be told that the
        // user signed out.
        lock->release();
        return tl::unexpected(SigninFailure::no_vault());
    }
    write_signed_out_at(context.dir);
    lock->release();
    return had_record;
}

}  // namespace signin
