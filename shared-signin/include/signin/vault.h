// The keyring item that holds the shared record, reached through the Secret
// Service on the session bus.
//
// Item (an external format other shells match on): attributes service
// "ir.kelmo.desktop.signin", username "shared", target "default" and
// application VAULT_APPLICATION, and no other; label
// "shared@ir.kelmo.desktop.signin:default (<version note>)"; the record's
// JSON text as a UTF-8 secret of content type text/plain; created in the
// collection with the alias "default".
//
// Matching: an item matches when it carries service, username and target
// with these values, in any collection (further attributes are allowed);
// when none does, the default collection is searched by service and
// username alone. Exactly one match is required: none means no item,
// several is an error of the operation and nothing is changed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "signin/record.h"

namespace signin {

inline constexpr char VAULT_SERVICE[] = "ir.kelmo.desktop.signin";
inline constexpr char VAULT_USER[] = "shared";
inline constexpr char VAULT_TARGET[] = "default";
// Names this credential-store client; lookups ignore it.
inline constexpr char VAULT_APPLICATION[] = "kelmo-signin-store";

// The keyring operations the vault needs, on the one item that matches
// service and user by the rule above. The desktop keyring is the real one
// (libsecret_backend); tests may put a stand-in that fails on purpose.
// Error texts are the keyring client's own and may say anything: callers
// never show or log them.
class KeyringBackend {
public:
    virtual ~KeyringBackend() = default;
    // The secret's bytes, whatever its content type; nothing when no item
    // matches. Locked items are unlocked first (the desktop may prompt).
    virtual tl::expected<std::optional<std::string>, std::string> read_secret(std::string_view service, std::string_view user) = 0;
    // Replaces the secret of the matching item, or creates the item when
    // none matches.
    virtual tl::expected<void, std::string> write_secret(std::string_view service, std::string_view user, std::string_view secret) = 0;
    // Deletes the matching item; no item counts as success.
    virtual tl::expected<void, std::string> delete_item(std::string_view service, std::string_view user) = 0;
};

// The desktop keyring through libsecret's synchronous calls. Each call
// opens its own connection to the Secret Service and closes it before
// returning; the calls block the calling thread.
std::shared_ptr<KeyringBackend> libsecret_backend();

// The holder of the keyring item. Holds no connection and no secret; every
// operation works on the keyring afresh. Cheap to copy; any thread may use
// its own copy. Writers hold device.lock around their read-modify-write.
class Vault {
public:
    // The vault over the desktop keyring.
    Vault();
    // The vault over another backend (a test stand-in).
    explicit Vault(std::shared_ptr<KeyringBackend> backend);

    const std::string& service() const { return m_service; }
    const std::string& user() const { return m_user; }

    // A record; nothing when there is no item or its secret is no valid
    // record (not JSON, not a record, or a rule broken); an error text when
    // the keyring fails, several items match or the secret is not UTF-8.
    [[nodiscard]] tl::expected<std::optional<SharedRecord>, std::string> load() const;

    // Replaces the record's text, or creates the item. Callers pass
    // SharedRecord::to_json of a record made by SharedRecord::create.
    [[nodiscard]] tl::expected<void, std::string> store(std::string_view text) const;

    // Deletes the item; a vault without an item counts as success.
    [[nodiscard]] tl::expected<void, std::string> remove() const;

private:
    std::string m_service;
    std::string m_user;
    std::shared_ptr<KeyringBackend> m_backend;
};

}  // namespace signin
