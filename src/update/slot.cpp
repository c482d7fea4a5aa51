#include "update/slot.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <unicode/utf8.h>

#include "update/base64.h"
#include "update/name.h"

namespace shell {

namespace {

tl::unexpected<std::string> fail(const char* text)
{
    return tl::unexpected(std::string(text));
}

std::string join_path(const std::string& dir, const std::string& name)
{
    std::string path = dir;
    path.push_back('/');
    path.append(name);
    return path;
}

// The directory and name parts of a download path; begin always stores
// directory + "/" + name.
std::pair<std::string, std::string> split_path(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return { path.substr(0, slash), path.substr(slash + 1) };
}

}  // namespace

UpdateSlot::Locked::~Locked()
{
    // Leaving by an exception means the state may be half changed.
    if (m_slot != nullptr && m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions)
        m_slot->m_poisoned = true;
}

tl::expected<UpdateSlot::Locked, std::string> UpdateSlot::lock()
{
    Locked locked(*this);
    if (m_poisoned)
        return fail("state poisoned");
    return locked;
}

tl::expected<std::string, std::string> update_begin(
    UpdateSlot& slot, const std::string& root, std::string_view filename, std::optional<uint64_t> total)
{
    const auto name = sanitize_installer_name(filename);
    if (!name.has_value())
        return tl::unexpected(name.error());
    const auto dir = UpdateDir::open(update_dir_path(root), CreateDir::Yes);
    if (!dir.has_value())
        return tl::unexpected(dir.error());
    if (auto created = dir->create_empty_file(*name); !created.has_value())
        return tl::unexpected(created.error());

    std::string path = join_path(dir->path(), *name);
    auto state = slot.lock();
    if (!state.has_value())
        return tl::unexpected(state.error());
    (*state)->path = path;
    (*state)->total = total.value_or(0);
    (*state)->written = 0;
    return lossy_utf8(path);
}

tl::expected<UpdateProgress, std::string> update_chunk(UpdateSlot& slot, std::string_view data)
{
    // Decoding happens before the lock is taken; a large chunk must not
    // hold the slot for longer than its write.
    // The bytes go to a buffer of this thread kept from chunk to chunk, so
    // that a download's chunks reuse memory already in place; an unusually
    // large chunk gets a buffer of its own, freed after it.
    thread_local std::vector<uint8_t> scratch;
    constexpr size_t KEEP = 8u << 20;
    const size_t capacity = base64_decoded_capacity(data.size());
    std::vector<uint8_t> large;
    std::vector<uint8_t>& buffer = capacity > KEEP ? large : scratch;
    if (buffer.size() < capacity)
        buffer.resize(capacity);
    uint8_t* const bytes = buffer.data();
    Base64Decoder decoder;
    const auto decoded = decoder.feed(data, bytes);
    if (!decoded.has_value())
        return fail("bad base64");
    const size_t length = *decoded + decoder.finish(bytes + *decoded);

    auto state = slot.lock();
    if (!state.has_value())
        return tl::unexpected(state.error());
    if (!(*state)->path.has_value())
        return fail("no download in progress");
    const auto [dir_path, name] = split_path(*(*state)->path);
    const auto dir = UpdateDir::open(dir_path, CreateDir::No);
    if (!dir.has_value())
        return tl::unexpected(dir.error());
    const auto file = dir->open_for_append(name);
    if (!file.has_value())
        return tl::unexpected(file.error());
    if (!write_all(file->get(), bytes, length))
        return tl::unexpected(std::string(std::strerror(errno)));
    (*state)->written += length;
    return UpdateProgress { (*state)->written, (*state)->total, progress_percent((*state)->written, (*state)->total) };
}

tl::expected<PendingInstall, std::string> prepare_install(UpdateSlot& slot)
{
    UpdateState copy;
    {
        auto state = slot.lock();
        if (!state.has_value())
            return tl::unexpected(state.error());
        if (!(*state)->path.has_value())
            return fail("no download in progress");
        copy = **state;
    }

    const auto [dir_path, name] = split_path(*copy.path);
    auto dir = UpdateDir::open(dir_path, CreateDir::No);
    if (!dir.has_value())
        return fail("incomplete download");
    auto file = dir->open_for_reading(name);
    if (!file.has_value())
        return fail("incomplete download");
    struct stat st {};
    if (::fstat(file->get(), &st) != 0 || st.st_size == 0 || static_cast<uint64_t>(st.st_size) != copy.written)
        return fail("incomplete download");
    if (copy.total != 0 && copy.total != copy.written)
        return fail("size mismatch");
    return PendingInstall { name, std::move(*dir), std::move(*file), copy.written };
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

}  // namespace shell
