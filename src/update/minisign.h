// Verification of installers signed with minisign
// (https://jedisct1.github.io/minisign/), prehashed form only.
//
// A signature file holds four lines: an untrusted comment, the base64 of
// "ED" + key id (8 bytes) + the Ed25519 signature of the file's BLAKE2b-512
// digest, a trusted comment, and the base64 of the Ed25519 signature of the
// first signature followed by the trusted comment's text. The legacy "Ed"
// form, which signs the file itself, is refused.
//
// A public key is the base64 of "Ed" + key id + the 32-byte Ed25519 key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace shell {

struct MinisignKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> public_key {};
};

struct MinisignSignature {
    std::array<uint8_t, 2> algorithm {};
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature {};
};

// Parses one public key: the base64 line alone, or a whole key file
// (untrusted comment line, then the base64 line).
[[nodiscard]] std::optional<MinisignKey> parse_minisign_key(std::string_view text);

// Parses a list of base64 key lines separated by ";" (white space around
// each is ignored, empty entries are skipped). Nothing when any entry is
// malformed.
[[nodiscard]] std::optional<std::vector<MinisignKey>> parse_trusted_keys(std::string_view list);

// Parses a signature file. Nothing when it is malformed; the algorithm is
// not judged here.
[[nodiscard]] std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

// BLAKE2b-512, the digest a prehashed signature signs, fed piece by piece.
class Blake2b512 {
public:
    using Digest = std::array<uint8_t, 64>;

    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;

    // Adds bytes; false when the digest cannot be computed (then finish
    // gives nothing).
    [[nodiscard]] bool update(const uint8_t* data, size_t length);
    // The digest of everything added; nothing after a failure. Call once.
    [[nodiscard]] std::optional<Digest> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A signature of the installer that passed every check that needs no byte
// of the installer itself: a trusted key made it, its trusted comment is
// intact and names the installer.
class InstallerSignature {
public:
    // Whether digest is the BLAKE2b-512 of the file this signature signs;
    // "installer signature invalid" when it is not.
    [[nodiscard]] tl::expected<void, std::string> verify_digest(const Blake2b512::Digest& digest) const;

private:
    friend tl::expected<InstallerSignature, std::string> check_installer_signature(
        std::string_view, const std::optional<std::string>&, std::string_view);
    InstallerSignature(const MinisignKey& key, const std::array<uint8_t, 64>& signature) : m_key(key), m_signature(signature) { }

    MinisignKey m_key;
    std::array<uint8_t, 64> m_signature;
};

// Checks the signature of the installer file_name against the trusted
// keys, a ";" separated list of base64 key lines, as far as that is
// possible without the file; the file's digest is then checked with
// verify_digest. Errors:
//   "installer not verifiable: no trusted keys"   the list is empty
//   "installer not verifiable: bad trusted key"   the list is malformed
//   "installer signature missing"                 no signature or an empty one
//   "installer signature invalid"                 malformed, legacy form, or
//                                                 a trusted comment that was
//                                                 changed
//   "installer signature by an untrusted key"
//   "installer signature for another file"        its trusted comment's
//                                                 "file:" is not file_name
[[nodiscard]] tl::expected<InstallerSignature, std::string> check_installer_signature(
    std::string_view file_name, const std::optional<std::string>& signature_text, std::string_view trusted_keys);

}  // namespace shell
