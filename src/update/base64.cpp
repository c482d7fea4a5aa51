#include "update/base64.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace shell {

namespace {

constexpr uint8_t SKIP = 0x40;
constexpr uint8_t END = 0x41;
constexpr uint8_t BAD = 0x42;

constexpr std::array<uint8_t, 256> make_values()
{
    std::array<uint8_t, 256> values {};
    for (auto& v : values)
        v = BAD;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(alphabet[i])] = i;
    for (char c : { '\t', '\n', '\r', ' ' })
        values[static_cast<uint8_t>(c)] = SKIP;
    values['='] = END;
    return values;
}

constexpr std::array<uint8_t, 256> VALUES = make_values();

// The four characters of a group, each already shifted into its place of
// the group's 24 bits. Every byte that is not an alphabet character maps
// to a value with bit 24 set, so one test of the OR of four lookups tells
// whether the whole group is plain.
constexpr uint32_t NOT_PLAIN = 1u << 24;

constexpr std::array<uint32_t, 256> make_shifted(unsigned shift)
{
    std::array<uint32_t, 256> table {};
    for (size_t i = 0; i < 256; ++i)
        table[i] = VALUES[i] < 64 ? static_cast<uint32_t>(VALUES[i]) << shift : NOT_PLAIN;
    return table;
}

constexpr std::array<uint32_t, 256> D0 = make_shifted(18);
constexpr std::array<uint32_t, 256> D1 = make_shifted(12);
constexpr std::array<uint32_t, 256> D2 = make_shifted(6);
constexpr std::array<uint32_t, 256> D3 = make_shifted(0);

#if defined(__x86_64__)

// Decodes 32 plain characters at a time into 24 bytes with AVX2, while at
// least 48 characters remain, and stops before the first block of 32 that
// holds anything but alphabet characters, leaving it to the scalar code.
// Each store writes 32 bytes of which 24 count; with 48 characters left the
// caller's room (three quarters of the piece plus 3) holds at least 36 more
// bytes, so the extra 8 land inside the buffer and are overwritten later.
//
// Validation looks a character up by its low and by its high nibble: the two
// tables' entries share a bit exactly when the character is not in the
// alphabet. Translation adds an offset chosen by the high nibble ("/" gets
// its own, as it shares the high nibble of "+").
__attribute__((target("avx2"))) void decode_plain_blocks_avx2(const uint8_t*& in, const uint8_t* end,
                                                               uint8_t*& out)
{
    const __m256i by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2f);
    // Gathers the three bytes of each 32-bit group, big-endian, into the
    // low 12 bytes of each 128-bit half, then the two halves together.
    const __m256i group_bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    while (end - in >= 48) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        // Masking with 0x2f keeps the nibble (and clears the top bit, which
        // would make the shuffle answer 0).
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_and_si256(text, slash);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(by_high, high)))
            break;
        const __m256i is_slash = _mm256_cmpeq_epi8(text, slash);
        const __m256i values =
            _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(is_slash, high)));
        // Pairs of 6-bit values into 12 bits, pairs of those into 24.
        const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, group_bytes), halves);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        in += 32;
        out += 24;
    }
}

// Asked once; the CPU check must be set up first when this runs among the
// static constructors.
const bool HAVE_AVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

#endif

}  // namespace

std::optional<size_t> Base64Decoder::feed(std::string_view text, uint8_t* out)
{
    if (m_ended)
        return size_t { 0 };
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = in + text.size();
    uint8_t* const start = out;

    while (in < end) {
        // Whole groups of four plain characters, the common case, go
        // through the shifted tables without any per-character branch.
        if (m_count == 0) {
#if defined(__x86_64__)
            if (HAVE_AVX2)
                decode_plain_blocks_avx2(in, end, out);
#endif
            while (end - in >= 8) {
                const uint32_t a = D0[in[0]] | D1[in[1]] | D2[in[2]] | D3[in[3]];
                const uint32_t b = D0[in[4]] | D1[in[5]] | D2[in[6]] | D3[in[7]];
                if (((a | b) & NOT_PLAIN) != 0)
                    break;
                out[0] = static_cast<uint8_t>(a >> 16);
                out[1] = static_cast<uint8_t>(a >> 8);
                out[2] = static_cast<uint8_t>(a);
                out[3] = static_cast<uint8_t>(b >> 16);
                out[4] = static_cast<uint8_t>(b >> 8);
                out[5] = static_cast<uint8_t>(b);
                in += 8;
                out += 6;
            }
            if (in == end)
                break;
        }
        // One character at a time: white space, the end sign, a bad byte,
        // or a group that is split by one of those or by the piece's end.
        const uint8_t value = VALUES[*in++];
        if (value < 64) {
            m_bits = (m_bits << 6) | value;
            if (++m_count == 4) {
                out[0] = static_cast<uint8_t>(m_bits >> 16);
                out[1] = static_cast<uint8_t>(m_bits >> 8);
                out[2] = static_cast<uint8_t>(m_bits);
                out += 3;
                m_bits = 0;
                m_count = 0;
            }
        } else if (value == SKIP) {
            continue;
        } else if (value == END) {
            m_ended = true;
            break;
        } else {
            return std::nullopt;
        }
    }
    return static_cast<size_t>(out - start);
}

size_t Base64Decoder::finish(uint8_t* out)
{
    // Two pending characters hold one whole byte (12 bits), three hold two
    // (18 bits); one character's 6 bits make none and are dropped.
    size_t written = 0;
    if (m_count == 2) {
        out[0] = static_cast<uint8_t>(m_bits >> 4);
        written = 1;
    } else if (m_count == 3) {
        out[0] = static_cast<uint8_t>(m_bits >> 10);
        out[1] = static_cast<uint8_t>(m_bits >> 2);
        written = 2;
    }
    m_bits = 0;
    m_count = 0;
    return written;
}

std::optional<std::vector<uint8_t>> decode_base64_lenient(std::string_view text)
{
    std::vector<uint8_t> out(base64_decoded_capacity(text.size()));
    Base64Decoder decoder;
    const auto written = decoder.feed(text, out.data());
    if (!written.has_value())
        return std::nullopt;
    const size_t total = *written + decoder.finish(out.data() + *written);
    out.resize(total);
    return out;
}

}  // namespace shell
