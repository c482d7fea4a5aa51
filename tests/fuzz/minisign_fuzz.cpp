// The minisign key and signature parsers on any text, and the installer
// check on signatures made here.
// - the three parsers take any text without fault;
// - a key file and a signature file written here in minisign's layout, from
//   bytes and a trusted comment taken from the input, parse back to exactly
//   those fields, with LF or CRLF line ends;
// - the streaming BLAKE2b-512 fed in pieces gives OpenSSL's one-shot digest;
// - a prehashed signature made here with a key of this run (Ed25519 over
//   the BLAKE2b-512 digest of the input) verifies for its file name, and
//   the same signature is refused for changed content, another name, a
//   changed trusted comment and the legacy form.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "fuzz_check.h"
#include "update/minisign.h"

namespace {

std::string base64(const uint8_t* bytes, size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = std::min<size_t>(3, size - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? bytes[i + k] : 0);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

template <class... Parts>
std::vector<uint8_t> join(const Parts&... parts)
{
    std::vector<uint8_t> out;
    (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
    return out;
}

std::string b64(const std::vector<uint8_t>& bytes) { return base64(bytes.data(), bytes.size()); }

// Bytes drawn from the input, cycled; zeros for an empty input.
template <size_t N>
std::array<uint8_t, N> draw(std::string_view input, size_t offset)
{
    std::array<uint8_t, N> out {};
    for (size_t i = 0; i < N && !input.empty(); ++i)
        out[i] = static_cast<uint8_t>(input[(offset + i) % input.size()] + i);
    return out;
}

struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key {nullptr, EVP_PKEY_free};
    std::array<uint8_t, 8> id {1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint8_t, 32> public_key {};
    std::string line;  // the public key's base64 line
};

const KeyPair& key_pair()
{
    static const KeyPair pair = [] {
        KeyPair p;
        EVP_PKEY* raw = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        FUZZ_CHECK(ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1);
        EVP_PKEY_CTX_free(ctx);
        p.key.reset(raw);
        size_t length = p.public_key.size();
        FUZZ_CHECK(EVP_PKEY_get_raw_public_key(raw, p.public_key.data(), &length) == 1 && length == 32);
        p.line = b64(join(std::string_view("Ed"), p.id, p.public_key));
        return p;
    }();
    return pair;
}

std::array<uint8_t, 64> sign(const uint8_t* message, size_t size)
{
    std::array<uint8_t, 64> signature {};
    size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    FUZZ_CHECK(ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_pair().key.get()) == 1 &&
               EVP_DigestSign(ctx, signature.data(), &length, message, size) == 1 && length == 64);
    EVP_MD_CTX_free(ctx);
    return signature;
}

std::array<uint8_t, 64> blake2b512(std::string_view bytes)
{
    std::array<uint8_t, 64> digest {};
    unsigned int length = 0;
    FUZZ_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_blake2b512(), nullptr) == 1);
    return digest;
}

std::string signature_file(std::string_view algorithm, const std::array<uint8_t, 8>& id,
                           const std::array<uint8_t, 64>& signature, std::string_view comment,
                           const std::array<uint8_t, 64>& global, std::string_view eol)
{
    std::string text = "untrusted comment: signature from minisign secret key";
    text += eol;
    text += b64(join(algorithm, id, signature));
    text += eol;
    text += "trusted comment: ";
    text += comment;
    text += eol;
    text += b64(join(global));
    text += eol;
    return text;
}

// The digest through the hasher the install copy feeds, in pieces whose
// sizes come from the content, so that its splits are tried too.
std::array<uint8_t, 64> streamed_digest(std::string_view content)
{
    shell::Blake2b512 hash;
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
    for (size_t at = 0; at < content.size();) {
        const size_t n = std::min<size_t>(content.size() - at, 1 + bytes[at] % 97);
        FUZZ_CHECK(hash.update(bytes + at, n));
        at += n;
    }
    const auto digest = hash.finish();
    FUZZ_CHECK(digest.has_value());
    return *digest;
}

void check_parsers(std::string_view text)
{
    (void)shell::parse_minisign_key(text);
    (void)shell::parse_trusted_keys(text);
    (void)shell::parse_minisign_signature(text);
}

void check_layout(std::string_view input)
{
    // A trusted comment of printable ASCII and tabs, as minisign writes one.
    std::string comment;
    for (unsigned char c : input.substr(0, 200))
        comment += (c == '\t' || (c >= 0x20 && c < 0x7f)) ? static_cast<char>(c) : '_';
    const auto id = draw<8>(input, 0);
    const auto public_key = draw<32>(input, 8);
    const auto signature = draw<64>(input, 40);
    const auto global = draw<64>(input, 104);
    const std::string key_line = b64(join(std::string_view("Ed"), id, public_key));

    for (std::string_view eol : {"\n", "\r\n"}) {
        const std::string key_file = "untrusted comment: minisign public key" + std::string(eol) + key_line + std::string(eol);
        for (const std::string& text : {key_file, key_line}) {
            const auto key = shell::parse_minisign_key(text);
            FUZZ_CHECK(key.has_value() && key->key_id == id && key->public_key == public_key, {"key", text});
        }
        const std::string sig_file = signature_file("ED", id, signature, comment, global, eol);
        const auto parsed = shell::parse_minisign_signature(sig_file);
        FUZZ_CHECK(parsed.has_value(), {"signature file", sig_file});
        FUZZ_CHECK(parsed->algorithm[0] == 'E' && parsed->algorithm[1] == 'D' && parsed->key_id == id &&
                       parsed->signature == signature && parsed->global_signature == global,
                   {"signature file", sig_file});
        FUZZ_CHECK(parsed->trusted_comment == comment, {"signature file", sig_file},
                   {"parsed comment", parsed->trusted_comment}, {"comment", comment});
    }
    const auto keys = shell::parse_trusted_keys(" " + key_line + " ;" + key_line + ";");
    FUZZ_CHECK(keys.has_value() && keys->size() == 2, {"key", key_line});
}

void check_verification(std::string_view content)
{
    const KeyPair& pair = key_pair();
    const std::string name = "kelmo-" + std::to_string(content.size()) + ".AppImage";
    const std::string comment = "timestamp:1767168000\tfile:" + name + "\thashed";
    const auto digest = blake2b512(content);
    const auto signature = sign(digest.data(), digest.size());
    auto signed_comment = join(signature, comment);
    const auto global = sign(signed_comment.data(), signed_comment.size());
    const std::string good = signature_file("ED", pair.id, signature, comment, global, "\n");

    FUZZ_CHECK(streamed_digest(content) == digest, {"content", content});

    const auto checked = shell::check_installer_signature(name, good, pair.line);
    FUZZ_CHECK(checked.has_value(), {"content", content}, {"error", checked.has_value() ? "" : checked.error()});
    const auto ok = checked->verify_digest(digest);
    FUZZ_CHECK(ok.has_value(), {"content", content}, {"error", ok.has_value() ? "" : ok.error()});

    auto refused = [&](std::string_view what, std::string_view file_name, const std::string& text) {
        const auto r = shell::check_installer_signature(file_name, text, pair.line);
        FUZZ_CHECK(!r.has_value(), {"case", what}, {"content", content});
    };
    refused("another name", "other.AppImage", good);
    std::string changed_comment = comment + "x";
    refused("changed trusted comment", name, signature_file("ED", pair.id, signature, changed_comment, global, "\n"));
    refused("legacy form", name, signature_file("Ed", pair.id, signature, comment, global, "\n"));
    std::string changed(content);
    changed.empty() ? changed.push_back('x') : (void)(changed[changed.size() / 2] ^= 1);
    FUZZ_CHECK(!checked->verify_digest(blake2b512(changed)).has_value(), {"case", "changed content"}, {"content", content});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_parsers(input);
    check_layout(input);
    // Signing and verifying cost far more than parsing; one input in eight
    // is enough for them.
    if (size % 8 == 0)
        check_verification(input);
    return 0;
}
