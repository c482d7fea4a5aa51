// The lenient base64 decoder of the update chunks on any text, against a
// reference decoder of the same rule written here one character at a time.
// - decode_base64_lenient gives what the reference gives (bytes, or a bad
//   character);
// - the streaming decoder fed the text in uneven pieces, each into a buffer
//   of exactly base64_decoded_capacity bytes, gives the same;
// - the input bytes encoded in standard base64, with white space put in and
//   padding left out, decode back to themselves;
// - the same encoding without white space, one byte of it replaced by one
//   the input chooses, decodes as the reference says (long plain runs go
//   through the decoder's block path).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "update/base64.h"

namespace {

std::optional<std::vector<uint8_t>> reference_decode(std::string_view text)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : text) {
        if (c == '=')
            break;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        uint32_t v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            return std::nullopt;
        bits = (bits << 6) | v;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<uint8_t>(bits >> pending));
            bits &= (1u << pending) - 1;
        }
    }
    return out;
}

std::string show(const std::optional<std::vector<uint8_t>>& bytes)
{
    return bytes.has_value() ? std::string(bytes->begin(), bytes->end()) : std::string("<bad character>");
}

// Feeds the text in pieces of 1, 4, 2, 7, 3, 5, 1, 4, ... bytes.
std::optional<std::vector<uint8_t>> streamed(std::string_view text)
{
    static constexpr size_t sizes[] = {1, 4, 2, 7, 3, 5};
    shell::Base64Decoder decoder;
    std::vector<uint8_t> out;
    size_t k = 0;
    while (!text.empty()) {
        const std::string_view piece = text.substr(0, sizes[k++ % 6]);
        text.remove_prefix(piece.size());
        // A heap buffer of exactly the stated room, so that a write past it
        // is caught.
        const size_t room = shell::base64_decoded_capacity(piece.size());
        auto buffer = std::make_unique<uint8_t[]>(room);
        const auto n = decoder.feed(piece, buffer.get());
        if (!n.has_value())
            return std::nullopt;
        FUZZ_CHECK(*n <= room, {"piece", piece});
        out.insert(out.end(), buffer.get(), buffer.get() + *n);
    }
    uint8_t tail[3];
    const size_t n = decoder.finish(tail);
    FUZZ_CHECK(n <= 2);
    out.insert(out.end(), tail, tail + n);
    return out;
}

std::string encode(std::string_view bytes, bool spaced)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = 0;
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (size_t k = 0; k < n + 1; ++k)
            out += alphabet[(group >> (18 - 6 * k)) & 63];
        // Every fifth group is followed by white space of one of the kinds.
        if (spaced && (i / 3) % 5 == 4)
            out += " \t\r\n"[(i / 15) % 4];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto want = reference_decode(text);
    const auto whole = shell::decode_base64_lenient(text);
    FUZZ_CHECK(whole == want, {"text", text}, {"decoded", show(whole)}, {"reference", show(want)});
    const auto pieces = streamed(text);
    FUZZ_CHECK(pieces == want, {"text", text}, {"streamed", show(pieces)}, {"reference", show(want)});

    const std::string encoded = encode(text, true);
    const auto back = shell::decode_base64_lenient(encoded);
    FUZZ_CHECK(back.has_value() && std::string(back->begin(), back->end()) == text, {"bytes", text},
               {"encoded", encoded}, {"decoded", show(back)});

    // Long runs of plain characters, with one byte of the input put in at a
    // place the input chooses: the block path against the reference.
    std::string plain = encode(text, false);
    if (size >= 3) {
        const size_t at = (size_t(data[1]) << 8 | data[2]) % plain.size();
        plain[at] = static_cast<char>(data[0]);
    }
    const auto mixed = shell::decode_base64_lenient(plain);
    const auto mixed_want = reference_decode(plain);
    FUZZ_CHECK(mixed == mixed_want, {"text", plain}, {"decoded", show(mixed)}, {"reference", show(mixed_want)});
    const auto mixed_pieces = streamed(plain);
    FUZZ_CHECK(mixed_pieces == mixed_want, {"text", plain}, {"streamed", show(mixed_pieces)},
               {"reference", show(mixed_want)});
    return 0;
}
