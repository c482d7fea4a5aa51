#include "update/name.h"

#include <array>
#include <utility>

namespace shell {

namespace {

constexpr std::array<std::pair<std::string_view, InstallerKind>, 4> INSTALLER_SUFFIXES { {
    { ".exe", InstallerKind::Exe },
    { ".msi", InstallerKind::Msi },
    { ".appimage", InstallerKind::AppImage },
    { ".deb", InstallerKind::Deb },
} };

bool is_kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const InstallerKind* suffix_kind(std::string_view name)
{
    const std::string lower = ascii_lower(name);
    for (const auto& [suffix, kind] : INSTALLER_SUFFIXES) {
        if (std::string_view(lower).ends_with(suffix))
            return &kind;
    }
    return nullptr;
}

}  // namespace

tl::expected<std::string, std::string> sanitize_installer_name(std::string_view filename)
{
    const size_t slash = filename.find_last_of("/\\");
    if (slash != std::string_view::npos)
        filename.remove_prefix(slash + 1);
    std::string name;
    for (char c : filename) {
        if (is_kept(c))
            name.push_back(c);
    }
    const size_t first = name.find_first_not_of('.');
    if (first == std::string::npos)
        name.clear();
    else
        name = name.substr(first, name.find_last_not_of('.') - first + 1);

    if (name.empty() || name.size() > MAX_INSTALLER_NAME)
        return tl::unexpected(std::string("bad installer name"));
    if (suffix_kind(name) == nullptr)
        return tl::unexpected(std::string("unsupported installer kind"));
    return name;
}

InstallerKind installer_kind(std::string_view name)
{
    const InstallerKind* kind = suffix_kind(name);
    return kind != nullptr ? *kind : InstallerKind::Deb;
}

}  // namespace shell
