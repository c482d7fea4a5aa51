#include "signin/vault.h"

#include "signin/env.h"

namespace signin {

Vault::Vault()
    : Vault(libsecret_backend())
{
}

Vault::Vault(std::shared_ptr<KeyringBackend> backend)
    : m_service(VAULT_SERVICE)
    , m_user(VAULT_USER)
    , m_backend(std::move(backend))
{
}

tl::expected<std::optional<SharedRecord>, std::string> Vault::load() const
{
    auto secret = m_backend->read_secret(m_service, m_user);
    if (!secret.has_value())
        return tl::unexpected(std::move(secret.error()));
    if (!secret->has_value())
        return std::optional<SharedRecord>();
    // Other shells may store the secret under any content type, and the
    // keyring does not check text, so the bytes are checked here. A secret
    // that is not text is a keyring fault, not a missing record.
    if (!is_valid_utf8(**secret))
        return tl::unexpected(std::string("the stored secret is not valid UTF-8"));
    return SharedRecord::from_text(**secret);
}

tl::expected<void, std::string> Vault::store(std::string_view text) const
{
    return m_backend->write_secret(m_service, m_user, text);
}

tl::expected<void, std::string> Vault::remove() const
{
    return m_backend->delete_item(m_service, m_user);
}

}  // namespace signin
