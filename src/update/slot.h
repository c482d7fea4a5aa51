// The self-update download: one slot, the bodies of the begin and chunk
// commands over it, and the checks an install starts with. The command
// layer reads the arguments, emits the progress event and answers the
// page.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "update/dir.h"
#include "update/progress.h"

namespace shell {

struct UpdateState {
    std::optional<std::string> path;  // the download file, once begun
    uint64_t total = 0;               // announced size, 0 when none
    uint64_t written = 0;             // bytes appended since the begin
};

// The one record of the update commands, behind a mutex. std::mutex has no
// notion of a broken lock, so the slot keeps one itself: a holder that
// leaves by an exception may have changed the state half-way, and from then
// on every command fails with "state poisoned".
class UpdateSlot {
public:
    class Locked {
    public:
        Locked(Locked&&) = default;
        ~Locked();
        UpdateState& operator*() { return m_slot->m_state; }
        UpdateState* operator->() { return &m_slot->m_state; }

    private:
        friend class UpdateSlot;
        explicit Locked(UpdateSlot& slot) : m_slot(&slot), m_lock(slot.m_mutex), m_exceptions(std::uncaught_exceptions()) { }
        UpdateSlot* m_slot;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // The state under the lock, or "state poisoned".
    [[nodiscard]] tl::expected<Locked, std::string> lock();

private:
    std::mutex m_mutex;
    UpdateState m_state;
    bool m_poisoned = false;
};

// Starts a download: sanitises the name, makes sure the download directory
// under root is safe, creates the file afresh and empty, and points the
// slot at it with written 0. Answers the file's path (bytes that are not
// UTF-8 shown as U+FFFD). Errors: "bad installer name", "unsupported
// installer kind", "state poisoned", or the operating system's text.
[[nodiscard]] tl::expected<std::string, std::string> update_begin(
    UpdateSlot& slot, const std::string& root, std::string_view filename, std::optional<uint64_t> total);

// Decodes data (lenient base64; "bad base64"), then appends it to the
// download file under the lock. Answers the progress to send to the page,
// whose received is the new written. Errors: "bad base64", "no download in
// progress", "state poisoned", or the operating system's text.
[[nodiscard]] tl::expected<UpdateProgress, std::string> update_chunk(UpdateSlot& slot, std::string_view data);

// A download that passed the checks before verification, with its
// directory and the file open. Later commands may change the slot or the
// name; the copy that gets verified and started is made from this
// descriptor.
struct PendingInstall {
    std::string name;
    UpdateDir dir;
    UniqueFd fd;
    uint64_t size = 0;
};

// The checks that run on the event loop before verification: a download
// was begun ("no download in progress"), its file is there in the safe
// directory, not empty and written bytes long ("incomplete download"), and
// the announced size, when there was one, is what was written ("size
// mismatch"). The slot stays unchanged.
[[nodiscard]] tl::expected<PendingInstall, std::string> prepare_install(UpdateSlot& slot);

// Text for the page: each byte sequence that is not valid UTF-8 becomes
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace shell
