// A second process for the sign-in store tests:
//   lock-loop DIR LOG COUNT   takes and releases device.lock COUNT times,
//                             appending "A pid" and "R pid" lines to LOG
//                             while it holds the lock
//   vault-probe               prints what Vault::load, Vault::store and
//                             Vault::remove give, as "load=record|none|error
//                             store=ok|error remove=ok|error" (never an
//                             error text)
//   peer-store TYPE HEX NAME=VALUE...
//                             stores the secret HEX (hexadecimal bytes) with
//                             content type TYPE and the given attributes in
//                             the default collection, as another program
//                             might
#include <fcntl.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "signin/lock.h"
#include "signin/vault.h"

namespace {

bool append_line(int fd, const std::string& line)
{
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

int lock_loop(const char* dir, const char* log, int count)
{
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 2;
    const std::string pid = std::to_string(::getpid());
    for (int i = 0; i < count; ++i) {
        auto lock = signin::acquire_device_lock(dir, std::chrono::seconds(60));
        if (!lock.has_value())
            return 3;
        if (!append_line(fd, "A " + pid + "\n"))
            return 4;
        ::usleep(200);  // hold the lock long enough for a rival to try
        if (!append_line(fd, "R " + pid + "\n"))
            return 4;
        lock->release();
        // Now and then step back for longer than a rival's retry pause, so
        // that the lock changes hands often instead of going back to the
        // process that just released it.
        if (i % 8 == 7)
            ::usleep(50'000);
    }
    ::close(fd);
    return 0;
}

int vault_probe()
{
    const signin::Vault vault;
    const auto loaded = vault.load();
    const auto stored = vault.store(R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":1})");
    const auto removed = vault.remove();
    std::printf("load=%s store=%s remove=%s\n", !loaded.has_value() ? "error" : loaded->has_value() ? "record" : "none",
                stored.has_value() ? "ok" : "error", removed.has_value() ? "ok" : "error");
    return 0;
}

int peer_store(int argc, char** argv)
{
    const char* type = argv[2];
    const std::string hex = argv[3];
    std::string secret;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        secret.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (int i = 4; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr)
            return 2;
        g_hash_table_insert(attributes, g_strndup(argv[i], static_cast<gsize>(eq - argv[i])), g_strdup(eq + 1));
    }
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), type);
    const gboolean ok = secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "peer", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!ok) {
        g_clear_error(&error);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "lock-loop") == 0)
        return lock_loop(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 2 && std::strcmp(argv[1], "vault-probe") == 0)
        return vault_probe();
    if (argc >= 4 && std::strcmp(argv[1], "peer-store") == 0)
        return peer_store(argc, argv);
    std::fputs("usage: signin_store_helper lock-loop DIR LOG COUNT | vault-probe | peer-store TYPE HEX NAME=VALUE...\n", stderr);
    return 2;
}
