// The lenient base64 reading of the update chunks.
//
// Standard alphabet; tab, LF, CR and space are skipped anywhere; the first
// "=" ends the input and nothing after it is looked at; any other byte
// (the URL-safe "-" and "_", non-ASCII bytes) is an error. Bits left over
// at the end that make no whole byte are dropped, and padding is optional.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

// Room the decoded bytes of a text of this length can need, also with
// up to three characters pending from an earlier feed: three quarters of
// the length plus 3.
constexpr size_t base64_decoded_capacity(size_t text_length)
{
    return text_length - text_length / 4 + 3;
}

// Decodes a text that arrives in pieces. Not thread-safe; one per stream.
class Base64Decoder {
public:
    // Decodes a piece into out, which must have base64_decoded_capacity
    // (text.size()) bytes of room. Answers how many bytes were written, or
    // nothing at a bad character (the decoder is then of no further use).
    // Once an "=" was seen, later pieces are ignored.
    [[nodiscard]] std::optional<size_t> feed(std::string_view text, uint8_t* out);

    // Writes the whole bytes still pending (at most two) and answers how
    // many. Call once, after the last piece.
    size_t finish(uint8_t* out);

    bool ended() const { return m_ended; }

private:
    uint32_t m_bits = 0;   // the pending characters' 6-bit values
    unsigned m_count = 0;  // how many characters are pending, 0 to 3
    bool m_ended = false;
};

// Decodes a whole text; nothing at a bad character.
[[nodiscard]] std::optional<std::vector<uint8_t>> decode_base64_lenient(std::string_view text);

}  // namespace shell
