/*
 * Verifies minisign signatures of installers in two stages. check_installer_signature needs no
 * file: it parses the trusted keys and the signature text, picks the key by its id, and proves the
 * trusted comment and the file name in it. The InstallerSignature it returns has not yet been held
 * against any installer bytes. The caller feeds those bytes to Blake2b512 and passes the finished
 * digest to verify_digest, which completes the proof. The parsers answer nothing on malformed
 * input, and the checks turn that into error texts.
 */
#include "update/minisign.h"

#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "update/base64.h"

namespace shell {

namespace {

// The freeing function is part of the type, so the deleter holds no state, and every early return
// below releases its OpenSSL object.
template <auto F>
struct CDeleter {
    template <class T>
    void operator()(T* p) const { F(p); }
};
using EvpPkey = std::unique_ptr<EVP_PKEY, CDeleter<EVP_PKEY_free>>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, CDeleter<EVP_MD_CTX_free>>;

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

tl::unexpected<std::string> fail(const char* text)
{
    return tl::unexpected(std::string(text));
}

// The early return matters: past it a non-blank character exists, so the search from the end must
// succeed too. For " ab " first is 1 and the last hit is 2, giving length 2.
std::string_view trim_ascii_space(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The base64 of exactly N bytes, in its canonical padded form: the lenient
// chunk decoder would also take spaces and text after "=", which has no
// place in a key or a signature.
template <size_t N>
std::optional<std::array<uint8_t, N>> decode_exact(std::string_view text)
{
    // Three bytes make four characters, rounded up: 42 bytes need 56 characters without padding,
    // 64 need 88 with two "=", and 74 need 100 with one.
    constexpr size_t length = (N + 2) / 3 * 4;
    if (text.size() != length)
        return std::nullopt;
    const size_t padding = (3 - N % 3) % 3;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // The last padding positions must hold "=" and all earlier ones an alphabet character, so
        // the decoder below never gets to skip a blank or stop early.
        if (i >= length - padding ? c != '=' : !alphabet)
            return std::nullopt;
    }
    const auto bytes = decode_base64_lenient(text);
    if (!bytes.has_value() || bytes->size() != N)
        return std::nullopt;
    std::array<uint8_t, N> out;
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

// The lines of a small text file: split at LF, a CR before it dropped,
// empty lines at the end ignored.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into text, which must outlive them. Empty lines before the last non-empty
    // one are kept and counted, so a blank line in the middle of a signature makes its line count
    // wrong.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Ed25519 hashes internally, so no digest type is given and the message goes in whole with one
// call. OpenSSL reports a mismatch as 0 and some errors as negative values; comparing with 1 turns
// both into false.
bool ed25519_verify(const std::array<uint8_t, 32>& public_key, const std::array<uint8_t, 64>& signature, const uint8_t* message, size_t length)
{
    EvpPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    EvpMdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx)
        return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, length) == 1;
}

// The value of the trusted comment's one "file:" field, tab-separated as
// minisign writes it ("timestamp:...\tfile:NAME\thashed"). Nothing when
// there is none or more than one.
std::optional<std::string_view> file_field(std::string_view comment)
{
    // For "timestamp:1\tfile:a.deb\thashed" this gives "a.deb". A bare "file:" counts as a field
    // with an empty value, which differs from finding none.
    std::optional<std::string_view> found;
    while (true) {
        const size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with("file:")) {
            if (found.has_value())
                return std::nullopt;
            found = field.substr(5);
        }
        if (tab == std::string_view::npos)
            break;
        comment.remove_prefix(tab + 1);
    }
    return found;
}

}  // namespace

// Takes the bare key line or the two-line form with its untrusted comment. The 42 bytes are a
// 2-byte algorithm, an 8-byte key id and the 32-byte public key.
std::optional<MinisignKey> parse_minisign_key(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return std::nullopt;
    const auto bytes = decode_exact<42>(trim_ascii_space(lines[0]));
    if (!bytes.has_value() || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
    return key;
}

// Blank entries are skipped, so "A;;B;" gives two keys, but one malformed entry rejects the whole
// list. A blank list gives an empty vector, which the caller reports differently from a bad key.
std::optional<std::vector<MinisignKey>> parse_trusted_keys(std::string_view list)
{
    std::vector<MinisignKey> keys;
    while (true) {
        const size_t semicolon = list.find(';');
        const std::string_view entry = trim_ascii_space(list.substr(0, semicolon));
        if (!entry.empty()) {
            auto key = parse_minisign_key(entry);
            if (!key.has_value())
                return std::nullopt;
            keys.push_back(*key);
        }
        if (semicolon == std::string_view::npos)
            break;
        list.remove_prefix(semicolon + 1);
    }
    return keys;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return std::nullopt;
    // These 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte file signature.
    // The algorithm is only stored here; check_installer_signature judges it.
    const auto first = decode_exact<74>(trim_ascii_space(lines[1]));
    const auto global = decode_exact<64>(trim_ascii_space(lines[3]));
    if (!first.has_value() || !global.has_value())
        return std::nullopt;
    MinisignSignature signature;
    std::memcpy(signature.algorithm.data(), first->data(), 2);
    std::memcpy(signature.key_id.data(), first->data() + 2, 8);
    std::memcpy(signature.signature.data(), first->data() + 10, 64);
    // The trusted comment is signed byte for byte, so it is kept exactly as
    // it stands after its prefix.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    signature.global_signature = *global;
    return signature;
}

struct Blake2b512::State {
    // Must stay declared before ok, whose initializer uses it: members are initialized in
    // declaration order.
    EvpMdCtx ctx { EVP_MD_CTX_new() };
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
};

Blake2b512::Blake2b512() : m_state(std::make_unique<State>()) { }

// Defined here because destroying the state needs the complete State type.
Blake2b512::~Blake2b512() = default;

// A failure sticks: once ok is false, later calls do nothing and finish gives no digest, so a
// skipped block can't go unnoticed.
bool Blake2b512::update(const uint8_t* data, size_t length)
{
    m_state->ok = m_state->ok && EVP_DigestUpdate(m_state->ctx.get(), data, length) == 1;
    return m_state->ok;
}

std::optional<Blake2b512::Digest> Blake2b512::finish()
{
    Digest digest {};
    unsigned int length = 0;
    if (!m_state->ok || EVP_DigestFinal_ex(m_state->ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    // The context is spent after finalizing, so a further update or finish fails instead of
    // touching it.
    m_state->ok = false;
    return digest;
}

// The signed message is the 64-byte digest itself, not the file's contents, which is what the
// prehashed form signs.
tl::expected<void, std::string> InstallerSignature::verify_digest(const Blake2b512::Digest& digest) const
{
    if (!ed25519_verify(m_key.public_key, m_signature, digest.data(), digest.size()))
        return fail("installer signature invalid");
    return {};
}

// The trusted keys are judged before the signature, so an unusable key list is reported even when
// the signature is missing as well. Success still leaves the file signature unchecked;
// verify_digest has to follow.
tl::expected<InstallerSignature, std::string> check_installer_signature(
    std::string_view file_name, const std::optional<std::string>& signature_text, std::string_view trusted_keys)
{
    const auto keys = parse_trusted_keys(trusted_keys);
    if (!keys.has_value())
        return fail("installer not verifiable: bad trusted key");
    if (keys->empty())
        return fail("installer not verifiable: no trusted keys");
    if (!signature_text.has_value() || trim_ascii_space(*signature_text).empty())
        return fail("installer signature missing");

    const auto signature = parse_minisign_signature(*signature_text);
    // Only the prehashed form is accepted: "Ed" signs the raw file, a form
    // we never publish, and taking it would double what an attacker may
    // try.
    if (!signature.has_value() || signature->algorithm[0] != 'E' || signature->algorithm[1] != 'D')
        return fail("installer signature invalid");

    const MinisignKey* key = nullptr;
    // The id only selects a key and proves nothing; the signature checks do that. If two trusted
    // keys share an id, the later one is used.
    for (const MinisignKey& candidate : *keys) {
        if (candidate.key_id == signature->key_id)
            key = &candidate;
    }
    if (key == nullptr)
        return fail("installer signature by an untrusted key");

    // The global signature covers the file's signature and the trusted
    // comment, so neither can be swapped without the key.
    std::vector<uint8_t> signed_comment(signature->signature.begin(), signature->signature.end());
    signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
    if (!ed25519_verify(key->public_key, signature->global_signature, signed_comment.data(), signed_comment.size()))
        return fail("installer signature invalid");

    // A valid signature of another published installer must not pass for
    // this one.
    const auto signed_name = file_field(signature->trusted_comment);
    // The name is read only after the global signature has proved the comment. The comparison is
    // byte for byte, so a difference in letter case is refused, as is a missing or repeated field.
    if (!signed_name.has_value() || *signed_name != file_name)
        return fail("installer signature for another file");
    return InstallerSignature(*key, signature->signature);
}

}  // namespace shell
