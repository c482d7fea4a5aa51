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
#include <cstdint>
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

// Whether the file open at fd (read from offset 0 to its end, in blocks)
// is the installer file_name signed by one of the trusted keys, a ";"
// separated list of base64 key lines. Errors:
//   "installer not verifiable: no trusted keys"   the list is empty
//   "installer not verifiable: bad trusted key"   the list is malformed
//   "installer signature missing"                 no signature or an empty one
//   "installer signature invalid"                 malformed, legacy form, or
//                                                 a signature that does not match
//   "installer signature by an untrusted key"
//   "installer signature for another file"        its trusted comment's
//                                                 "file:" is not file_name
//   "installer unreadable"                        reading the file failed
// Blocks for as long as reading and hashing the file take.
[[nodiscard]] tl::expected<void, std::string> verify_installer(
    int fd, std::string_view file_name, const std::optional<std::string>& signature_text, std::string_view trusted_keys);

}  // namespace shell
