// The desktop keyring through libsecret, speaking the Secret Service API.
//
// Items are created and searched with no libsecret schema: a schema makes
// libsecret add an "xdg:schema" attribute, and other shells match the item
// on its four attributes alone.
#include <libsecret/secret.h>

#include <memory>

#include "signin/vault.h"

#include "c_deleter.h"

namespace signin {

namespace {

using ErrorPtr = std::unique_ptr<GError, CDeleter<g_error_free>>;
using ServicePtr = std::unique_ptr<SecretService, CDeleter<g_object_unref>>;
using CollectionPtr = std::unique_ptr<SecretCollection, CDeleter<g_object_unref>>;
using ItemPtr = std::unique_ptr<SecretItem, CDeleter<g_object_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, CDeleter<secret_value_unref>>;
using HashPtr = std::unique_ptr<GHashTable, CDeleter<g_hash_table_unref>>;

void free_item_list(GList* list)
{
    g_list_free_full(list, g_object_unref);
}
using ItemListPtr = std::unique_ptr<GList, CDeleter<free_item_list>>;

constexpr char VERSION_NOTE[] = "kelmo-signin-store 1.0";
constexpr char CONTENT_TYPE[] = "text/plain";

using Failure = tl::unexpected<std::string>;

Failure failure(GError* raw, const char* fallback)
{
    ErrorPtr error(raw);
    return Failure(std::string(error != nullptr && error->message != nullptr ? error->message : fallback));
}

HashPtr attributes(std::initializer_list<std::pair<const char*, std::string_view>> pairs)
{
    HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : pairs)
        g_hash_table_insert(table.get(), g_strdup(name), g_strndup(value.data(), value.size()));
    return table;
}

// The handle on the keyring for one operation: a fresh Secret Service
// connection with a transfer session for secrets.
tl::expected<ServicePtr, std::string> open_service()
{
    GError* error = nullptr;
    ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (service == nullptr)
        return failure(error, "cannot reach the Secret Service");
    return service;
}

// Exactly one item of the list, nothing for none, an error for several.
tl::expected<ItemPtr, std::string> single(ItemListPtr found)
{
    const guint count = g_list_length(found.get());
    if (count > 1)
        return Failure(std::string("several keyring items match"));
    if (count == 0)
        return ItemPtr();
    return ItemPtr(SECRET_ITEM(g_object_ref(found->data)));
}

// The matching item: service, username and target in any collection, else
// service and username in the default collection. Locked items are
// unlocked (the desktop may prompt); an item that stays locked is an error.
tl::expected<ItemPtr, std::string> find_item(SecretService* service, std::string_view name, std::string_view user, SecretSearchFlags extra)
{
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
    GError* error = nullptr;
    auto full = attributes({{"service", name}, {"username", user}, {"target", VAULT_TARGET}});
    ItemListPtr found(secret_service_search_sync(service, nullptr, full.get(), flags, nullptr, &error));
    if (error != nullptr)
        return failure(error, "keyring search failed");
    auto item = single(std::move(found));
    if (!item.has_value() || *item == nullptr) {
        if (!item.has_value())
            return item;
        CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
        if (error != nullptr)
            return failure(error, "cannot open the default keyring");
        if (collection == nullptr)
            return ItemPtr();
        auto partial = attributes({{"service", name}, {"username", user}});
        ItemListPtr found_default(secret_collection_search_sync(collection.get(), nullptr, partial.get(), flags, nullptr, &error));
        if (error != nullptr)
            return failure(error, "keyring search failed");
        item = single(std::move(found_default));
        if (!item.has_value() || *item == nullptr)
            return item;
    }
    if (secret_item_get_locked(item->get()))
        return Failure(std::string("the keyring item is locked"));
    return item;
}

// The service and the one item stored under the name and user (null when
// there is none); the item is used while the service is held.
struct Located {
    ServicePtr service;
    ItemPtr item;
};

tl::expected<Located, std::string> locate(std::string_view name, std::string_view user, SecretSearchFlags extra)
{
    auto service = open_service();
    if (!service.has_value())
        return tl::unexpected(std::move(service.error()));
    auto item = find_item(service->get(), name, user, extra);
    if (!item.has_value())
        return tl::unexpected(std::move(item.error()));
    return Located { std::move(*service), std::move(*item) };
}

class LibsecretBackend final : public KeyringBackend {
public:
    tl::expected<std::optional<std::string>, std::string> read_secret(std::string_view name, std::string_view user) override
    {
        auto found = locate(name, user, SECRET_SEARCH_LOAD_SECRETS);
        if (!found.has_value())
            return tl::unexpected(std::move(found.error()));
        if (found->item == nullptr)
            return std::optional<std::string>();
        ValuePtr value(secret_item_get_secret(found->item.get()));
        if (value == nullptr) {
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(found->item.get(), nullptr, &error))
                return failure(error, "cannot read the keyring item");
            value.reset(secret_item_get_secret(found->item.get()));
            if (value == nullptr)
                return Failure(std::string("the keyring item has no secret"));
        }
        // The bytes whatever the content type; the caller checks UTF-8.
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    tl::expected<void, std::string> write_secret(std::string_view name, std::string_view user, std::string_view secret) override
    {
        auto found = locate(name, user, SECRET_SEARCH_NONE);
        if (!found.has_value())
            return tl::unexpected(std::move(found.error()));
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), CONTENT_TYPE));
        GError* error = nullptr;
        if (found->item != nullptr) {
            if (!secret_item_set_secret_sync(found->item.get(), value.get(), nullptr, &error))
                return failure(error, "cannot write the keyring item");
            return {};
        }
        // libsecret creates or unlocks the default collection as needed and
        // replaces an item with the same attributes.
        const std::string label = std::string(user) + "@" + std::string(name) + ":" + VAULT_TARGET + " (" + VERSION_NOTE + ")";
        auto all = attributes({{"service", name}, {"username", user}, {"target", VAULT_TARGET}, {"application", VAULT_APPLICATION}});
        if (!secret_service_store_sync(found->service.get(), nullptr, all.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error))
            return failure(error, "cannot create the keyring item");
        return {};
    }

    tl::expected<void, std::string> delete_item(std::string_view name, std::string_view user) override
    {
        auto found = locate(name, user, SECRET_SEARCH_NONE);
        if (!found.has_value())
            return tl::unexpected(std::move(found.error()));
        if (found->item == nullptr)
            return {};
        GError* error = nullptr;
        if (!secret_item_delete_sync(found->item.get(), nullptr, &error))
            return failure(error, "cannot delete the keyring item");
        return {};
    }
};

}  // namespace

std::shared_ptr<KeyringBackend> libsecret_backend()
{
    return std::make_shared<LibsecretBackend>();
}

}  // namespace signin
