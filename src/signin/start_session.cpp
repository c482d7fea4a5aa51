#include "signin/start_session.h"

#include "signin/log.h"

#include <unistd.h>

#include <optional>

#include <tl/expected.hpp>

#include "signin/context.h"
#include "signin/dir.h"
#include "signin/lock.h"
#include "signin/marker.h"
#include "signin/net.h"
#include "signin/record.h"
#include "signin/url.h"

namespace shell {

namespace {

StartOutcome outcome_of(signin::NetError error)
{
    return error == signin::NetError::Refused ? StartOutcome::Refused : StartOutcome::Offline;
}

// The steps taken with device.lock held: record, refresh, rotated record,
// store, ticket, address. The caller releases the lock.
tl::expected<std::string, StartOutcome> hand_off_locked(signin::SigninContext& context, std::string_view start_url)
{
    auto loaded = context.vault.load();
    if (!loaded.has_value()) {
        return tl::unexpected(StartOutcome::NoVault);
    }
    if (!loaded->has_value()) {
        return tl::unexpected(StartOutcome::NoRecord);
    }
    const signin::SharedRecord record = std::move(**loaded);

    auto tokens = signin::refresh_tokens(context.client, record.refresh_token());
    if (!tokens.has_value()) {
        if (tokens.error() == signin::NetError::Refused) {
            // The service no longer knows this token: no shell may start
            // from it again. A failed delete changes nothing of the outcome.
            (void)context.vault.remove();
        }
        return tl::unexpected(outcome_of(tokens.error()));
    }

    auto rotated = signin::SharedRecord::create(record.user_id(), tokens->refresh_token);
    if (!rotated.has_value()) {
        return tl::unexpected(StartOutcome::NoVault);
    }
    if (!context.vault.store(rotated->to_json()).has_value()) {
        return tl::unexpected(StartOutcome::NoVault);
    }

    auto ticket = signin::mint_ticket(context.client, tokens->access_token);
    if (!ticket.has_value()) {
        if (ticket.error() == signin::NetError::Refused) {
            // The rotated record was stored a moment ago; its access token
            // is refused, so it is no use to any shell either.
            (void)context.vault.remove();
        }
        return tl::unexpected(outcome_of(ticket.error()));
    }
    return signin::session_url(*ticket, signin::next_path(start_url));
}

}  // namespace

std::string start_shared_session(std::string_view start_url)
{
    if (!signin::shared_signin_enabled()) {
        log_signin("start: off");
        return std::string(start_url);
    }

    signin::SigninContext context(signin::signin_dir());
    // Take the marker's stamp before anything can fail, so that a sign-out
    // made before this process started never makes the watch react.
    signin::last_seen_signout.exchange(signin::read_signed_out_at(context.dir));

    tl::expected<std::string, StartOutcome> opened = tl::unexpected(StartOutcome::Busy);
    {
        auto lock = signin::acquire_device_lock(context.dir, context.lock_wait);
        if (lock.has_value()) {
            opened = hand_off_locked(context, start_url);
            // The lock is always released before the line is written.
            lock->release();
        }
    }

    if (opened.has_value()) {
        log_signin("start: shared session \u2192 ticket hand-off");
        return std::move(*opened);
    }
    std::string message = "start: own sign-in (";
    message += start_outcome_word(opened.error());
    message += ')';
    log_signin(message);
    return std::string(start_url);
}

}  // namespace shell
