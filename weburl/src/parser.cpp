// The basic URL parser. It writes the serialised URL straight into the
// result's one string while it reads the input, component after component in
// href order, and records where each component starts. Copying from a base
// URL copies slices of the base's href. Runs of bytes that need no
// percent-encoding are appended in one piece, so an input that is already in
// its normal form costs a few scans and one allocation.

#include <algorithm>
#include <cstring>
#include <optional>

#include "chars.h"
#include "host.h"
#include "weburl/url.h"

namespace weburl {

namespace {

using namespace detail;

constexpr int end_of_input = -1;

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    Done,
};

struct SpecialScheme {
    std::string_view name;
    int default_port;  // -1: none
};

constexpr SpecialScheme special_schemes[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1},
};

const SpecialScheme* find_special(std::string_view scheme) {
    for (const auto& s : special_schemes) {
        if (s.name == scheme) return &s;
    }
    return nullptr;
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (size_t i = 2; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += len;
    }
    return true;
}

// Eight bytes at a time: whether every byte is ASCII, and whether any is a
// tab, LF or CR. Bit tricks: a byte of x is zero exactly when the high bit of
// (x - 0x01..) & ~x is set for it.
bool scan_ascii(std::string_view s, bool& has_tab_or_newline) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    auto has_byte = [](uint64_t w, uint8_t b) {
        const uint64_t x = w ^ (ones * b);
        return (x - ones) & ~x & highs;
    };
    uint64_t seen_high = 0;
    uint64_t seen_space = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        seen_high |= w;
        seen_space |= has_byte(w, '\t') | has_byte(w, '\n') | has_byte(w, '\r');
    }
    bool ascii = (seen_high & highs) == 0;
    bool space = seen_space != 0;
    for (; i < s.size(); ++i) {
        const auto ch = static_cast<unsigned char>(s[i]);
        ascii = ascii && ch < 0x80;
        space = space || ch == '\t' || ch == '\n' || ch == '\r';
    }
    has_tab_or_newline = space;
    return ascii;
}

// A Windows drive letter: an ASCII letter followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_percent_2e(std::string_view s, size_t i) {
    return s.size() >= i + 3 && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && is_percent_2e(s, 0)); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
    switch (s.size()) {
    case 2:
        return s == "..";
    case 4:
        return (s[0] == '.' && is_percent_2e(s, 1)) || (is_percent_2e(s, 0) && s[3] == '.');
    case 6:
        return is_percent_2e(s, 0) && is_percent_2e(s, 3);
    default:
        return false;
    }
}

}  // namespace

class Parser {
public:
    Parser(std::string_view input, const Url* base) : m_in(input), m_base(base) {}

    tl::expected<Url, ParseError> run();

private:
    int c() const { return m_p < m_in.size() ? static_cast<unsigned char>(m_in[m_p]) : end_of_input; }
    int at(size_t i) const { return i < m_in.size() ? static_cast<unsigned char>(m_in[i]) : end_of_input; }
    std::string_view remaining_from(size_t i) const { return i < m_in.size() ? m_in.substr(i) : std::string_view(); }
    // '/' always ends a path segment; '\' does too for special schemes.
    bool is_slash(int ch) const { return ch == '/' || (m_url.m_special && ch == '\\'); }
    std::string& out() { return m_url.m_href; }
    std::string_view scheme() const { return std::string_view(m_url.m_href).substr(0, m_url.m_scheme_end); }
    bool is_file() const { return scheme() == "file"; }

    void set_scheme_kind();
    void set_no_authority();
    void copy_base_scheme();
    void copy_base_authority();
    void copy_base_host();
    void copy_base_path();
    void copy_base_query();
    void start_query();
    void start_fragment();
    void shorten_path();
    State after_path();

    State scheme_state();
    State no_scheme_state();
    State relative_state();
    State relative_slash_state();
    State authority_state();
    State host_state();
    State port_state();
    State file_state();
    State file_slash_state();
    State file_host_state();
    State path_start_state();
    State path_state();
    State opaque_path_state();
    State query_state();
    State fragment_state();
    void finish();

    std::string_view m_in;
    size_t m_p = 0;
    const Url* m_base;
    Url m_url;
    int m_default_port = -1;
    // The stop classes of the scheme's kind (see StopFlag).
    uint8_t m_stop_authority = StopAuthority;
    uint8_t m_stop_host = StopHost;
    uint8_t m_stop_path = StopPath;
    std::optional<ParseError> m_error;
    // The input without its tabs and newlines, when it had any.
    std::string m_cleaned;
};

void Parser::set_scheme_kind() {
    const SpecialScheme* special = find_special(scheme());
    m_url.m_special = special != nullptr;
    m_default_port = special != nullptr ? special->default_port : -1;
    m_stop_authority = special != nullptr ? StopAuthoritySpecial : StopAuthority;
    m_stop_host = special != nullptr ? StopHostSpecial : StopHost;
    m_stop_path = special != nullptr ? StopPathSpecial : StopPath;
}

// A URL without a host: every credential and host offset sits after ':'.
void Parser::set_no_authority() {
    const auto here = static_cast<uint32_t>(out().size());
    m_url.m_has_host = false;
    m_url.m_username_start = m_url.m_username_end = m_url.m_password_end = here;
    m_url.m_host_start = m_url.m_host_end = m_url.m_pathname_start = here;
}

void Parser::copy_base_scheme() {
    out().assign(m_base->m_href, 0, m_base->m_scheme_end + 1);
    m_url.m_scheme_end = m_base->m_scheme_end;
    set_scheme_kind();
}

// Copies credentials, host and port. The scheme prefix is the base's, so
// the base's offsets hold for the copy as well.
void Parser::copy_base_authority() {
    if (!m_base->m_has_host) {
        set_no_authority();
        return;
    }
    const uint32_t from = m_base->m_scheme_end + 1;
    out().append(m_base->m_href, from, m_base->m_pathname_start - from);
    m_url.m_has_host = true;
    m_url.m_username_start = m_base->m_username_start;
    m_url.m_username_end = m_base->m_username_end;
    m_url.m_password_end = m_base->m_password_end;
    m_url.m_host_start = m_base->m_host_start;
    m_url.m_host_end = m_base->m_host_end;
    m_url.m_pathname_start = m_base->m_pathname_start;
    m_url.m_port = m_base->m_port;
}

// Copies only the host, for file URLs, which have neither credentials nor a
// port.
void Parser::copy_base_host() {
    out().append(m_base->m_href, m_base->m_host_start, m_base->m_host_end - m_base->m_host_start);
    m_url.m_host_end = m_url.m_pathname_start = static_cast<uint32_t>(out().size());
}

void Parser::copy_base_path() {
    out().append(m_base->m_href, m_base->m_pathname_start, m_base->m_search_start - m_base->m_pathname_start);
}

void Parser::copy_base_query() {
    if (!m_base->m_has_query) return;
    m_url.m_has_query = true;
    m_url.m_search_start = static_cast<uint32_t>(out().size());
    out().append(m_base->m_href, m_base->m_search_start, m_base->m_hash_start - m_base->m_search_start);
}

void Parser::start_query() {
    m_url.m_has_query = true;
    m_url.m_search_start = static_cast<uint32_t>(out().size());
    out() += '?';
}

void Parser::start_fragment() {
    m_url.m_has_fragment = true;
    m_url.m_hash_start = static_cast<uint32_t>(out().size());
    out() += '#';
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
// Drops the last segment, except a file URL's lone drive letter.
void Parser::shorten_path() {
    const size_t start = m_url.m_pathname_start;
    const std::string_view path = std::string_view(out()).substr(start);
    if (path.empty()) return;
    if (path.size() == 3 && is_ascii_alpha(path[1]) && path[2] == ':' && is_file()) return;
    out().resize(start + path.rfind('/'));
}

// After a path or query: '?' starts the query, '#' the fragment, anything
// else is the end of the input.
State Parser::after_path() {
    if (c() == '?') {
        ++m_p;
        start_query();
        return State::Query;
    }
    if (c() == '#') {
        ++m_p;
        start_fragment();
        return State::Fragment;
    }
    return State::Done;
}

// https://url.spec.whatwg.org/#scheme-state
// Lower-cases the scheme and picks the next state from its kind and the
// base; an input without ':' after the scheme is read again as relative.
State Parser::scheme_state() {
    size_t i = m_p;
    while (i < m_in.size()) {
        const char ch = m_in[i];
        if (!(is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) break;
        ++i;
    }
    if (at(i) != ':') {
        m_p = 0;
        return State::NoScheme;
    }
    out().resize(i);
    for (size_t k = 0; k < i; ++k) out()[k] = ascii_lower(m_in[k]);
    out() += ':';
    m_url.m_scheme_end = static_cast<uint32_t>(i);
    set_scheme_kind();
    m_p = i + 1;
    if (is_file()) return State::File;
    if (m_url.m_special) {
        if (m_base != nullptr && m_base->scheme() == scheme()) return State::SpecialRelativeOrAuthority;
        return State::SpecialAuthoritySlashes;
    }
    if (c() == '/') {
        ++m_p;
        return State::PathOrAuthority;
    }
    m_url.m_opaque_path = true;
    set_no_authority();
    return State::OpaquePath;
}

// https://url.spec.whatwg.org/#no-scheme-state
State Parser::no_scheme_state() {
    if (m_base == nullptr || (m_base->m_opaque_path && c() != '#')) {
        m_error = ParseError::MissingSchemeNonRelativeUrl;
        return State::Done;
    }
    if (m_base->m_opaque_path) {
        // Only a fragment can be added to a URL with an opaque path.
        const Url& b = *m_base;
        copy_base_scheme();
        set_no_authority();
        out().append(b.m_href, b.m_scheme_end + 1, b.m_hash_start - (b.m_scheme_end + 1));
        m_url.m_pathname_start = b.m_pathname_start;
        m_url.m_opaque_path = true;
        m_url.m_has_query = b.m_has_query;
        m_url.m_search_start = b.m_search_start;
        start_fragment();
        ++m_p;
        return State::Fragment;
    }
    return m_base->scheme() == "file" ? State::File : State::Relative;
}

// https://url.spec.whatwg.org/#relative-state
// Takes the base's scheme, then its authority, path and query as far as
// the input leaves them in place.
State Parser::relative_state() {
    copy_base_scheme();
    if (is_slash(c())) {
        ++m_p;
        return State::RelativeSlash;
    }
    copy_base_authority();
    copy_base_path();
    if (c() == '?') return after_path();
    if (c() == '#' || c() == end_of_input) {
        copy_base_query();
        return after_path();
    }
    shorten_path();
    return State::Path;
}

// https://url.spec.whatwg.org/#relative-slash-state
State Parser::relative_slash_state() {
    if (m_url.m_special && (c() == '/' || c() == '\\')) {
        ++m_p;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    if (c() == '/') {
        ++m_p;
        return State::Authority;
    }
    copy_base_authority();
    return State::Path;
}

// https://url.spec.whatwg.org/#authority-state
// Everything before the last '@' of the authority is the credentials: up to
// the first ':' the username, after it the password.
State Parser::authority_state() {
    out() += "//";
    m_url.m_has_host = true;
    m_url.m_username_start = static_cast<uint32_t>(out().size());
    size_t end = m_p;
    size_t last_at = std::string_view::npos;
    for (; end < m_in.size(); ++end) {
        const auto ch = static_cast<unsigned char>(m_in[end]);
        if (has_stop(ch, m_stop_authority)) break;
        if (ch == '@') last_at = end;
    }
    if (last_at == std::string_view::npos) {
        m_url.m_username_end = m_url.m_password_end = m_url.m_username_start;
    } else {
        const std::string_view credentials = m_in.substr(m_p, last_at - m_p);
        const size_t colon = credentials.find(':');
        append_encoded(out(), credentials.substr(0, colon), EncodeUserinfo);
        m_url.m_username_end = static_cast<uint32_t>(out().size());
        if (colon != std::string_view::npos) {
            out() += ':';
            append_encoded(out(), credentials.substr(colon + 1), EncodeUserinfo);
            if (out().size() == m_url.m_username_end + 1) out().pop_back();
        }
        m_url.m_password_end = static_cast<uint32_t>(out().size());
        if (m_url.m_password_end != m_url.m_username_start) out() += '@';
        m_p = last_at + 1;
        if (m_p == end) {
            m_error = ParseError::HostMissing;
            return State::Done;
        }
    }
    m_url.m_host_start = static_cast<uint32_t>(out().size());
    return State::Host;
}

// https://url.spec.whatwg.org/#host-state
// The host runs to the first ':' outside brackets or to the end of the
// authority.
State Parser::host_state() {
    bool inside_brackets = false;
    size_t end = m_p;
    for (; end < m_in.size(); ++end) {
        const auto ch = static_cast<unsigned char>(m_in[end]);
        if (!has_stop(ch, m_stop_host)) continue;
        if (ch == '[') {
            inside_brackets = true;
        } else if (ch == ']') {
            inside_brackets = false;
        } else if (ch != ':' || !inside_brackets) {
            break;
        }
    }
    const std::string_view buffer = m_in.substr(m_p, end - m_p);
    const bool port_follows = at(end) == ':';
    if (buffer.empty() && (port_follows || m_url.m_special)) {
        m_error = ParseError::HostMissing;
        return State::Done;
    }
    if (!buffer.empty()) {
        if (auto host = parse_host(buffer, !m_url.m_special, out()); !host.has_value()) {
            m_error = host.error();
            return State::Done;
        }
    }
    m_url.m_host_end = static_cast<uint32_t>(out().size());
    m_p = port_follows ? end + 1 : end;
    return port_follows ? State::Port : State::PathStart;
}

// https://url.spec.whatwg.org/#port-state
// Decimal digits up to the end of the authority; the scheme's default port
// is dropped.
State Parser::port_state() {
    size_t end = m_p;
    uint32_t value = 0;
    for (; end < m_in.size() && is_ascii_digit(m_in[end]); ++end) {
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(m_in[end] - '0'), 65536);
    }
    const int next = at(end);
    if (!(next == end_of_input || next == '/' || next == '?' || next == '#' || (next == '\\' && m_url.m_special))) {
        m_error = ParseError::PortInvalid;
        return State::Done;
    }
    if (value > 65535) {
        m_error = ParseError::PortOutOfRange;
        return State::Done;
    }
    if (end != m_p && static_cast<int>(value) != m_default_port) {
        out() += ':';
        out() += std::to_string(value);
        m_url.m_port = static_cast<uint16_t>(value);
    }
    m_p = end;
    return State::PathStart;
}

// https://url.spec.whatwg.org/#file-state
// File URLs always have a host, possibly empty; without slashes they take
// the base's host, path and query.
State Parser::file_state() {
    out().assign("file://");
    m_url.m_scheme_end = 4;
    set_scheme_kind();
    m_url.m_has_host = true;
    m_url.m_username_start = m_url.m_username_end = m_url.m_password_end = 7;
    m_url.m_host_start = m_url.m_host_end = m_url.m_pathname_start = 7;
    if (c() == '/' || c() == '\\') {
        ++m_p;
        return State::FileSlash;
    }
    if (m_base == nullptr || m_base->scheme() != "file") return State::Path;
    copy_base_host();
    copy_base_path();
    if (c() == '?') return after_path();
    if (c() == '#' || c() == end_of_input) {
        copy_base_query();
        return after_path();
    }
    if (starts_with_windows_drive_letter(remaining_from(m_p))) {
        out().resize(m_url.m_pathname_start);
    } else {
        shorten_path();
    }
    return State::Path;
}

// https://url.spec.whatwg.org/#file-slash-state
// "file:/x" keeps the base's host and, unless the input names a drive, the
// base's drive letter.
State Parser::file_slash_state() {
    if (c() == '/' || c() == '\\') {
        ++m_p;
        return State::FileHost;
    }
    if (m_base != nullptr && m_base->scheme() == "file") {
        copy_base_host();
        const std::string_view base_path = std::string_view(m_base->m_href).substr(
            m_base->m_pathname_start, m_base->m_search_start - m_base->m_pathname_start);
        const bool base_has_drive = base_path.size() >= 3 && is_ascii_alpha(base_path[1]) && base_path[2] == ':' &&
                                    (base_path.size() == 3 || base_path[3] == '/');
        if (!starts_with_windows_drive_letter(remaining_from(m_p)) && base_has_drive) {
            out().append(base_path.substr(0, 3));
        }
    }
    return State::Path;
}

// https://url.spec.whatwg.org/#file-host-state
// "file://C:/" is a drive letter, not a host; "localhost" means no host.
State Parser::file_host_state() {
    size_t end = m_p;
    for (; end < m_in.size(); ++end) {
        const char ch = m_in[end];
        if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
    }
    const std::string_view buffer = m_in.substr(m_p, end - m_p);
    if (is_windows_drive_letter(buffer)) return State::Path;
    if (!buffer.empty()) {
        if (auto host = parse_host(buffer, false, out()); !host.has_value()) {
            m_error = host.error();
            return State::Done;
        }
        if (std::string_view(out()).substr(m_url.m_host_start) == "localhost") out().resize(m_url.m_host_start);
    }
    m_url.m_host_end = static_cast<uint32_t>(out().size());
    m_p = end;
    return State::PathStart;
}

// https://url.spec.whatwg.org/#path-start-state
State Parser::path_start_state() {
    m_url.m_pathname_start = static_cast<uint32_t>(out().size());
    if (m_url.m_special) {
        if (c() == '/' || c() == '\\') ++m_p;
        return State::Path;
    }
    if (c() == '/') {
        ++m_p;
        return State::Path;
    }
    if (c() == '?' || c() == '#' || c() == end_of_input) return after_path();
    return State::Path;
}

// https://url.spec.whatwg.org/#path-state
// Writes "/" and the encoded segment, then undoes it for "." and ".."
// segments. A first segment that is a drive letter gets ':' in file URLs.
State Parser::path_state() {
    const size_t n = m_in.size();
    for (;;) {
        const size_t segment_start = out().size();
        out() += '/';
        size_t i = m_p;
        for (;;) {
            const size_t run = i;
            while (i < n && !has_stop(static_cast<unsigned char>(m_in[i]), m_stop_path)) ++i;
            out().append(m_in.data() + run, i - run);
            if (i == n) break;
            const auto ch = static_cast<unsigned char>(m_in[i]);
            if (has_stop(ch, m_stop_authority)) break;
            append_percent_encoded(out(), ch);
            ++i;
        }
        m_p = i;
        const std::string_view segment = std::string_view(out()).substr(segment_start + 1);
        const bool slash_follows = is_slash(c());
        if (is_double_dot(segment)) {
            out().resize(segment_start);
            shorten_path();
            if (!slash_follows) out() += '/';
        } else if (is_single_dot(segment)) {
            out().resize(segment_start);
            if (!slash_follows) out() += '/';
        } else if (segment_start == m_url.m_pathname_start && is_windows_drive_letter(segment) && is_file()) {
            out()[segment_start + 2] = ':';
        }
        if (!slash_follows) break;
        ++m_p;
    }
    return after_path();
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
// Controls and non-ASCII are encoded; a space right before '?' or '#' too,
// so the path never ends in a space.
State Parser::opaque_path_state() {
    const size_t n = m_in.size();
    size_t i = m_p;
    for (;;) {
        const size_t run = i;
        while (i < n) {
            const auto ch = static_cast<unsigned char>(m_in[i]);
            if (ch == '?' || ch == '#' || ch == ' ' || has_flag(ch, EncodeC0)) break;
            ++i;
        }
        out().append(m_in.data() + run, i - run);
        if (i == n || m_in[i] == '?' || m_in[i] == '#') break;
        if (m_in[i] == ' ' && !(at(i + 1) == '?' || at(i + 1) == '#')) {
            out() += ' ';
        } else {
            append_percent_encoded(out(), static_cast<unsigned char>(m_in[i]));
        }
        ++i;
    }
    m_p = i;
    return after_path();
}

// https://url.spec.whatwg.org/#query-state
State Parser::query_state() {
    size_t end = m_in.find('#', m_p);
    if (end == std::string_view::npos) end = m_in.size();
    append_encoded(out(), m_in.substr(m_p, end - m_p), m_url.m_special ? EncodeSpecialQuery : EncodeQuery);
    m_p = end;
    return after_path();
}

// https://url.spec.whatwg.org/#fragment-state
State Parser::fragment_state() {
    append_encoded(out(), remaining_from(m_p), EncodeFragment);
    m_p = m_in.size();
    return State::Done;
}

// https://url.spec.whatwg.org/#url-serializing
// Closes the offsets. A path starting with an empty segment and no host gets
// "/." in front, so that it is not read back as an authority.
void Parser::finish() {
    if (!m_url.m_has_fragment) m_url.m_hash_start = static_cast<uint32_t>(out().size());
    if (!m_url.m_has_query) m_url.m_search_start = m_url.m_hash_start;
    if (!m_url.m_has_host && !m_url.m_opaque_path && out().compare(m_url.m_pathname_start, 2, "//") == 0) {
        out().insert(m_url.m_pathname_start, "/.");
        m_url.m_pathname_start += 2;
        m_url.m_search_start += 2;
        m_url.m_hash_start += 2;
    }
}

// https://url.spec.whatwg.org/#concept-basic-url-parser
// Trims C0 controls and spaces, removes tabs and newlines, then runs the
// state machine.
tl::expected<Url, ParseError> Parser::run() {
    while (!m_in.empty() && is_c0_or_space(static_cast<unsigned char>(m_in.front()))) m_in.remove_prefix(1);
    while (!m_in.empty() && is_c0_or_space(static_cast<unsigned char>(m_in.back()))) m_in.remove_suffix(1);
    bool has_tab_or_newline = false;
    if (!scan_ascii(m_in, has_tab_or_newline) && !is_valid_utf8(m_in)) return tl::make_unexpected(ParseError::InvalidInput);
    if (has_tab_or_newline) {
        m_cleaned.reserve(m_in.size());
        for (char ch : m_in) {
            if (ch != '\t' && ch != '\n' && ch != '\r') m_cleaned += ch;
        }
        m_in = m_cleaned;
    }
    // Offsets are 32 bits; percent-encoding at most triples the input.
    if (m_in.size() + (m_base != nullptr ? m_base->m_href.size() : 0) > UINT32_MAX / 4) {
        return tl::make_unexpected(ParseError::InvalidInput);
    }
    out().reserve(m_in.size() + (m_base != nullptr ? m_base->m_href.size() : 0) + 8);

    State state = State::SchemeStart;
    while (state != State::Done) {
        switch (state) {
        case State::SchemeStart:
            state = is_ascii_alpha(c()) ? State::Scheme : State::NoScheme;
            break;
        case State::Scheme:
            state = scheme_state();
            break;
        case State::NoScheme:
            state = no_scheme_state();
            break;
        case State::SpecialRelativeOrAuthority:
            if (c() == '/' && at(m_p + 1) == '/') {
                m_p += 2;
                state = State::SpecialAuthorityIgnoreSlashes;
            } else {
                state = State::Relative;
            }
            break;
        case State::PathOrAuthority:
            if (c() == '/') {
                ++m_p;
                state = State::Authority;
            } else {
                set_no_authority();
                state = State::Path;
            }
            break;
        case State::Relative:
            state = relative_state();
            break;
        case State::RelativeSlash:
            state = relative_slash_state();
            break;
        case State::SpecialAuthoritySlashes:
            if (c() == '/' && at(m_p + 1) == '/') m_p += 2;
            state = State::SpecialAuthorityIgnoreSlashes;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            while (c() == '/' || c() == '\\') ++m_p;
            state = State::Authority;
            break;
        case State::Authority:
            state = authority_state();
            break;
        case State::Host:
            state = host_state();
            break;
        case State::Port:
            state = port_state();
            break;
        case State::File:
            state = file_state();
            break;
        case State::FileSlash:
            state = file_slash_state();
            break;
        case State::FileHost:
            state = file_host_state();
            break;
        case State::PathStart:
            state = path_start_state();
            break;
        case State::Path:
            state = path_state();
            break;
        case State::OpaquePath:
            state = opaque_path_state();
            break;
        case State::Query:
            state = query_state();
            break;
        case State::Fragment:
            state = fragment_state();
            break;
        case State::Done:
            break;
        }
        if (m_error.has_value()) return tl::make_unexpected(*m_error);
    }
    finish();
    return std::move(m_url);
}

tl::expected<Url, ParseError> parse(std::string_view input) { return Parser(input, nullptr).run(); }

tl::expected<Url, ParseError> parse(std::string_view input, const Url& base) { return Parser(input, &base).run(); }

}  // namespace weburl
