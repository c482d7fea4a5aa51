// Decodes a base64 file with the update path's lenient decoder and writes
// the bytes to standard output, reading and writing in blocks of 1 MiB:
// the same job as "base64 -d FILE".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "update_base64.h"

namespace {

// Streams one file through a single decoder to standard output, so memory use stays the same
// whatever the file's size. Each block read is fed to the decoder and its output written before
// the next read reuses both buffers. write_all repeats after partial writes and interrupted calls,
// since a pipe may take fewer bytes than offered. Exit status is 2 for wrong usage and 1 for a
// failed open, read, decode or write.
bool write_all(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    constexpr size_t BLOCK = 1 << 20;
    const auto text = std::make_unique_for_overwrite<char[]>(BLOCK);
    // Sized for the largest input one feed call can get, a full block.
    const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(shell::base64_decoded_capacity(BLOCK));
    shell::Base64Decoder decoder;
    while (true) {
        const ssize_t n = ::read(in, text.get(), BLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "read: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0)
            break;
        // A read may end in the middle of a base64 group, so the same decoder must see every block
        // in order.
        const auto decoded = decoder.feed(std::string_view(text.get(), static_cast<size_t>(n)), bytes.get());
        if (!decoded.has_value()) {
            std::fprintf(stderr, "bad base64\n");
            return 1;
        }
        if (!write_all(STDOUT_FILENO, bytes.get(), *decoded)) {
            std::fprintf(stderr, "write: %s\n", std::strerror(errno));
            return 1;
        }
    }
    // Must follow the last feed; it may still yield bytes.
    const size_t tail = decoder.finish(bytes.get());
    if (!write_all(STDOUT_FILENO, bytes.get(), tail))
        return 1;
    return 0;
}
