// Installer names and kinds of the self-update path.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace shell {

inline constexpr size_t MAX_INSTALLER_NAME = 128;

enum class InstallerKind {
    Exe,       // started itself with "/S", "/UPDATE", "/R"
    Msi,       // the same
    AppImage,  // started itself with no argument
    Deb,       // handed to xdg-open
};

// The download file's name for a name the page gave: the part after the
// last "/" or "\", only ASCII letters, digits, ".", "-" and "_" kept, dots
// removed from both ends. Fails with "bad installer name" when that is
// empty or longer than 128 bytes, and with "unsupported installer kind"
// when it does not end (in any letter case) with ".exe", ".msi",
// ".appimage" or ".deb". The name keeps its letter case.
//
// Example: "../../My Setup.EXE" gives "MySetup.EXE".
[[nodiscard]] tl::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

// The kind of an installer by the ending of its lower-cased name; a name
// with none of the other endings is a Deb.
InstallerKind installer_kind(std::string_view name);

}  // namespace shell
