// The installer name rule of the update downloads on any name a page may
// give, against a reference written here from the rule: the part after the
// last "/" or "\", only ASCII letters, digits, ".", "-" and "_" kept, dots
// trimmed from both ends, 1 to 128 bytes, one of the four endings in any
// letter case. A name that passes can only name a file inside the download
// folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "update/name.h"

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

tl::expected<std::string, std::string> reference(std::string_view filename)
{
    const size_t slash = filename.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    std::string kept;
    for (unsigned char c : base)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_')
            kept += static_cast<char>(c);
    const size_t first = kept.find_first_not_of('.');
    kept = first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of('.') - first + 1);
    if (kept.empty() || kept.size() > 128)
        return tl::unexpected(std::string("bad installer name"));
    const std::string l = lower(kept);
    if (!l.ends_with(".exe") && !l.ends_with(".msi") && !l.ends_with(".appimage") && !l.ends_with(".deb"))
        return tl::unexpected(std::string("unsupported installer kind"));
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view filename(reinterpret_cast<const char*>(data), size);
    const auto got = shell::sanitize_installer_name(filename);
    const auto want = reference(filename);
    FUZZ_CHECK(got == want, {"filename", filename}, {"got", got.has_value() ? *got : got.error()},
               {"reference", want.has_value() ? *want : want.error()});
    if (!got.has_value())
        return 0;
    FUZZ_CHECK(got->find_first_of("/\\") == std::string::npos && got->front() != '.' && got->back() != '.',
               {"name", *got});
    const std::string l = lower(*got);
    const shell::InstallerKind kind = shell::installer_kind(*got);
    const shell::InstallerKind expected = l.ends_with(".exe")        ? shell::InstallerKind::Exe
                                          : l.ends_with(".msi")      ? shell::InstallerKind::Msi
                                          : l.ends_with(".appimage") ? shell::InstallerKind::AppImage
                                                                     : shell::InstallerKind::Deb;
    FUZZ_CHECK(kind == expected, {"name", *got});
    return 0;
}
