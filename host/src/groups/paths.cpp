// The paths group: the user's base directories under the XDG layout, the
// application's own directories below them (named by its identifier), and
// plain text operations on POSIX paths. Nothing here touches the file
// system beyond reading where the directories are.
#include <unistd.h>

#include <climits>
#include <vector>

#include <glib.h>

#include "groups/registry.h"

namespace host::detail {
namespace {

// Cuts at every slash and keeps the empty pieces, so "/a//b" yields "", "a", "", "b", and an empty
// path yields one empty segment. normalise relies on dropping those itself.
std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    size_t at = 0;
    // The bound is inclusive so that a path ending in a slash still gives its last, empty segment;
    // the step to end + 1 after the final segment passes size() and ends the loop.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        out.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Collapses repeated slashes and "." segments and folds ".." into the
// segment before it; ".." above the root stays at the root, ".." at the
// start of a relative path is kept. An empty result is "." (or "/").
std::string normalise(std::string_view path)
{
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> kept;
    for (auto& part : segments(path)) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A kept ".." can't be folded away, as what it climbs out of is unknown. "a/../../b"
            // drops "a", keeps the second ".." and ends as "../b", while "/../a" ends as "/a".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += kept[i];
    }
    return out.empty() ? "." : out;
}

// Stops at one character, so "/" and "//" both end as "/" and the root is never lost. The result
// is a view into the caller's text and must not outlive it.
std::string_view strip_trailing_slashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// Works on the text alone, without folding "..": "/a/b/" gives "/a", "a//b" gives "a", "a/b/.."
// gives "a/b", and a path with no slash gives ".".
std::string dir_part(std::string_view path)
{
    path = strip_trailing_slashes(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    auto dir = strip_trailing_slashes(path.substr(0, slash));
    // For "/a" the part before the slash is empty, which means the root, not a missing directory.
    // Reading path[0] is in bounds because a slash was found above.
    return dir.empty() || dir == "/" ? (path[0] == '/' ? "/" : ".") : std::string(dir);
}

// The last segment with trailing slashes ignored: "/a/b/" gives "b". The root and an empty path
// both give an empty name.
std::string name_part(std::string_view path)
{
    path = strip_trailing_slashes(path);
    if (path == "/") {
        return "";
    }
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The extension of the last segment, its dot included; a leading dot alone
// (".profile") is a name, not an extension.
std::string ext_part(std::string_view path)
{
    std::string name = name_part(path);
    size_t dot = name.rfind('.');
    // In ".." the last dot is at index 1, so the test for a leading dot misses it and it needs its
    // own. "a.tar.gz" gives ".gz", and "a." gives just ".".
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return "";
    }
    return name.substr(dot);
}

// Reads a required array of strings. A missing key and a single element of another type each fail
// the whole list, but an empty array passes, so callers must cope with no parts.
Result<std::vector<std::string>> text_list(const Call& call, std::string_view key)
{
    auto value = call.optional_json(key);
    if (!value.has_value()) {
        return fail(value.error());
    }
    auto bad = "invalid args `" + std::string(key) + "` for command `" + call.name() + "`: ";
    // Two layers are checked in turn: the outer result says whether reading the argument failed,
    // the inner optional whether the key was there at all.
    if (!value->has_value()) {
        return fail(bad + "command " + call.name() + " missing required key " + std::string(key));
    }
    if (!(*value)->is_array()) {
        return fail(bad + "expected an array of strings, found " + (*value)->type_name());
    }
    std::vector<std::string> out;
    for (const auto& item : **value) {
        if (!item.is_string()) {
            return fail(bad + "expected an array of strings, found an element of type " + item.type_name());
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Looks the name up in a fixed table and asks GLib only for the matching entry. The directory is
// reported, not created, so it may not exist yet.
void base_dir(AppCore& app, Call& call)
{
    auto kind = call.required_text("directory");
    if (!kind.has_value()) {
        call.fail(kind.error());
        return;
    }
    const std::string& id = app.context.config.identifier;
    struct Base {
        std::string_view name;
        const char* (*where)();
        bool application;  // the application's own directory below it
    };
    // The lambdas capture nothing, so they convert to plain function pointers; they also give the
    // special-directory calls, which take an argument, the same shape as the others.
    static const Base BASES[] = {
        {"home", [] { return g_get_home_dir(); }, false},
        {"config", [] { return g_get_user_config_dir(); }, false},
        {"data", [] { return g_get_user_data_dir(); }, false},
        {"cache", [] { return g_get_user_cache_dir(); }, false},
        {"state", [] { return g_get_user_state_dir(); }, false},
        {"runtime", [] { return g_get_user_runtime_dir(); }, false},
        {"temp", [] { return g_get_tmp_dir(); }, false},
        {"desktop", [] { return g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); }, false},
        {"documents", [] { return g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); }, false},
        {"downloads", [] { return g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); }, false},
        {"music", [] { return g_get_user_special_dir(G_USER_DIRECTORY_MUSIC); }, false},
        {"pictures", [] { return g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); }, false},
        {"videos", [] { return g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS); }, false},
        {"public", [] { return g_get_user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE); }, false},
        {"templates", [] { return g_get_user_special_dir(G_USER_DIRECTORY_TEMPLATES); }, false},
        {"app_config", [] { return g_get_user_config_dir(); }, true},
        {"app_data", [] { return g_get_user_data_dir(); }, true},
        {"app_cache", [] { return g_get_user_cache_dir(); }, true},
        {"app_state", [] { return g_get_user_state_dir(); }, true},
    };
    for (const auto& base : BASES) {
        if (base.name != *kind) {
            continue;
        }
        const char* where = base.where();
        // GLib returns null for a special directory that isn't configured, and building a
        // std::string from null is undefined, so this test must come first.
        if (where == nullptr || where[0] == '\0') {
            call.fail("paths: the " + *kind + " directory is not known on this system");
            return;
        }
        std::string path = where;
        if (base.application) {
            // With the config directory "/home/u/.config" and the identifier "x.y", "app_config"
            // gives "/home/u/.config/x.y".
            path += "/" + id;
        }
        call.answer(normalise(path));
        return;
    }
    call.fail("paths: unknown base directory `" + *kind + "`");
}

// Later parts win, as with successive cd commands: "/a", "b", "../c" join to "/a/b/../c" and give
// "/a/c", while "a", "/b" give "/b".
void resolve_path(AppCore&, Call& call)
{
    auto parts = text_list(call, "paths");
    if (!parts.has_value()) {
        call.fail(parts.error());
        return;
    }
    // From the right, until a part is absolute; what is still relative
    // then starts at the working directory.
    std::string joined;
    for (auto it = parts->rbegin(); it != parts->rend(); ++it) {
        // An empty part must be skipped: putting it before "a" would make "/a", which would pass
        // for absolute and miss the working directory below.
        if (it->empty()) {
            continue;
        }
        joined = joined.empty() ? *it : *it + "/" + joined;
        if ((*it)[0] == '/') {
            break;
        }
    }
    // An empty list, or one of empty strings only, also lands here and resolves to the working
    // directory itself.
    if (joined.empty() || joined[0] != '/') {
        char cwd[PATH_MAX];
        // Fails, for instance, when the working directory has been removed or its path doesn't fit
        // the buffer.
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            call.fail("paths: the working directory could not be read");
            return;
        }
        joined = std::string(cwd) + (joined.empty() ? "" : "/" + joined);
    }
    call.answer(normalise(joined));
}

void normalise_cmd(AppCore&, Call& call)
{
    auto path = call.required_text("path");
    path.has_value() ? call.answer(normalise(*path)) : call.fail(path.error());
}

// Unlike resolve_path, a later absolute part doesn't start afresh and the working directory plays
// no role: "/a", "/b" give "/a/b". With nothing to join the answer is ".".
void join_parts(AppCore&, Call& call)
{
    auto parts = text_list(call, "paths");
    if (!parts.has_value()) {
        call.fail(parts.error());
        return;
    }
    std::string joined;
    for (const auto& part : *parts) {
        if (!part.empty()) {
            joined += joined.empty() ? part : "/" + part;
        }
    }
    call.answer(normalise(joined));
}

void dir_part_cmd(AppCore&, Call& call)
{
    auto path = call.required_text("path");
    path.has_value() ? call.answer(dir_part(*path)) : call.fail(path.error());
}

void ext_part_cmd(AppCore&, Call& call)
{
    auto path = call.required_text("path");
    path.has_value() ? call.answer(ext_part(*path)) : call.fail(path.error());
}

void name_part_cmd(AppCore&, Call& call)
{
    auto path = call.required_text("path");
    auto ext = call.optional_text("ext");
    // Both arguments are read before either is checked; when both are bad, the error for "path" is
    // the one reported.
    if (!path.has_value() || !ext.has_value()) {
        call.fail(path.has_value() ? ext.error() : path.error());
        return;
    }
    std::string name = name_part(*path);
    // The ending is compared as plain text, case included: "a.txt" without ".txt" is "a", without
    // "txt" it is "a.". The strict size test keeps a name that equals the ending whole, so ".txt"
    // never becomes empty.
    if (ext->has_value() && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
        name.resize(name.size() - (*ext)->size());
    }
    call.answer(name);
}

// Looks at the first character only, so "/a/../b" counts as absolute; an empty path answers false.
void absolute_test(AppCore&, Call& call)
{
    auto path = call.required_text("path");
    path.has_value() ? call.answer(!path->empty() && (*path)[0] == '/') : call.fail(path.error());
}

// RegisteredGroup::dispatch matches these names exactly, so renaming one changes what pages must
// call.
constexpr GroupCommandEntry COMMANDS[] = {
    {"base_dir", base_dir},         {"resolve_path", resolve_path}, {"normalise", normalise_cmd},
    {"join_parts", join_parts},     {"dir_part", dir_part_cmd},     {"ext_part", ext_part_cmd},
    {"name_part", name_part_cmd},   {"absolute_test", absolute_test},
};

}  // namespace

// Holds only a span over COMMANDS, which must therefore have static storage. The extern
// declaration in registry.h gives this const external linkage, which registry.cpp needs to take
// its address.
const RegisteredGroup PATHS_GROUP{"paths", COMMANDS};

}  // namespace host::detail
