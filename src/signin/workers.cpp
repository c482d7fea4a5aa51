#include "signin/workers.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "signin/lock.h"
#include "signin/net.h"
#include "signin/record.h"
#include "signin/text.h"

namespace shell {

namespace {

enum class Source { AccessToken, Ticket };

// With device.lock held: the ticket call (from an access token only), the
// exchange, and the record written to the keyring.
SigninOutcome share_locked(signin::SigninContext& context, Source source, std::string_view argument)
{
    std::string ticket;
    if (source == Source::AccessToken) {
        auto minted = signin::mint_ticket(context.client, argument);
        if (!minted.has_value()) {
            return tl::unexpected(signin::net_failure_words(minted.error()));
        }
        ticket = std::move(*minted);
    } else {
        ticket = std::string(argument);
    }
    auto session = signin::exchange_ticket(context.client, ticket);
    if (!session.has_value()) {
        return tl::unexpected(signin::net_failure_words(session.error()));
    }
    // The exchange's access token belongs to a session of its own; only the
    // user id and the refresh token make the shared record.
    auto record = signin::SharedRecord::create(session->user_id, session->refresh_token);
    if (!record.has_value()) {
        return tl::unexpected(signin::SigninFailure::no_vault());
    }
    if (!context.vault.store(record->to_json()).has_value()) {
        return tl::unexpected(signin::SigninFailure::no_vault());
    }
    return true;
}

SigninOutcome share_with(signin::SigninContext context, Source source, std::string argument)
{
    const std::string_view prefix = source == Source::AccessToken ? "mint: " : "adopt: ";
    SigninOutcome outcome = tl::unexpected(signin::SigninFailure::busy());
    if (is_blank(argument)) {
        outcome = tl::unexpected(source == Source::AccessToken ? signin::SigninFailure::bad_token()
                                                               : signin::SigninFailure::bad_ticket());
    } else {
        // Every failure to take the lock is "busy"; its text is dropped.
        auto lock = signin::acquire_device_lock(context.dir, context.lock_wait);
        if (lock.has_value()) {
            outcome = share_locked(context, source, argument);
            lock->release();
        }
    }
    {
        // The secret and the context (client and vault) go before the line.
        const signin::SigninContext dropped = std::move(context);
        const std::string released = std::move(argument);
    }
    std::string line(prefix);
    line += outcome.has_value() ? std::string_view("shared record written") : outcome.error().word();
    log_signin(line);
    return outcome;
}

}  // namespace

bool is_blank(std::string_view text)
{
    return signin::trim_unicode_space(text).empty();
}

SigninOutcome mint_with(signin::SigninContext context, std::string access)
{
    return share_with(std::move(context), Source::AccessToken, std::move(access));
}

SigninOutcome adopt_with(signin::SigninContext context, std::string ticket)
{
    return share_with(std::move(context), Source::Ticket, std::move(ticket));
}

SigninOutcome forget_with(signin::SigninContext context)
{
    SigninOutcome outcome = signin::sign_out_everywhere(context);
    {
        const signin::SigninContext dropped = std::move(context);
    }
    if (!outcome.has_value()) {
        std::string line = "forget: ";
        line += outcome.error().word();
        log_signin(line);
    } else {
        log_signin(*outcome ? "forget: record removed" : "forget: no record");
    }
    return outcome;
}

// The context is built before anything else, the argument test included.
SigninOutcome mint_worker(std::filesystem::path dir, std::string access)
{
    return mint_with(signin::SigninContext(std::move(dir)), std::move(access));
}

SigninOutcome adopt_worker(std::filesystem::path dir, std::string ticket)
{
    return adopt_with(signin::SigninContext(std::move(dir)), std::move(ticket));
}

SigninOutcome forget_worker(std::filesystem::path dir)
{
    return forget_with(signin::SigninContext(std::move(dir)));
}

}  // namespace shell
