// The update path's base64 decoder against coreutils "base64 -d".
//
// With no argument: writes 128 MiB of base64 without spaces (random bytes)
// to a tmpfs file, checks that the decoder gives the bytes back, then runs
// "update_base64_bench --decode FILE" and "base64 -d FILE" in turn, each a
// whole process with its output on /dev/null, and prints the median wall
// time of each and the speed ratio (above 1: ours is faster).
// With "--decode FILE": decodes FILE to standard output in blocks of 1 MiB,
// the same job as "base64 -d FILE".
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "process.h"
#include "update/base64.h"
#include "update/dir.h"

namespace {

constexpr size_t BLOCK = 1 << 20;

// Feeds the file through the decoder in blocks; sink gets each output.
template <class Sink>
bool decode_file(const char* path, Sink&& sink)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return false;
    }
    const auto text = std::make_unique_for_overwrite<char[]>(BLOCK);
    const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(shell::base64_decoded_capacity(BLOCK));
    shell::Base64Decoder decoder;
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(in, text.get(), BLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        const auto decoded = decoder.feed(std::string_view(text.get(), static_cast<size_t>(n)), bytes.get());
        ok = decoded.has_value() && sink(bytes.get(), *decoded);
    }
    if (ok)
        ok = sink(bytes.get(), decoder.finish(bytes.get()));
    ::close(in);
    return ok;
}

std::string encode(const std::vector<uint8_t>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() / 3 * 4 + 4);
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t { bytes[i] } << 16) | (uint32_t { bytes[i + 1] } << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    return out;  // the size is a multiple of 3: no padding
}

double run_ms(const shell::Command& command)
{
    const auto start = std::chrono::steady_clock::now();
    const auto status = shell::run_and_wait(command);
    const auto end = std::chrono::steady_clock::now();
    if (!status.has_value() || !status->success()) {
        std::fprintf(stderr, "%s failed\n", command.program.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int compare(const char* self)
{
    constexpr size_t DATA = 96u << 20;  // 128 MiB of base64
    std::vector<uint8_t> data(DATA);
    std::mt19937_64 random(42);
    for (size_t i = 0; i < DATA; i += 8) {
        const uint64_t v = random();
        std::memcpy(data.data() + i, &v, 8);
    }
    const std::string text = encode(data);

    std::string path = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path += "/kelmo-base64-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0 || !shell::write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    ::close(fd);

    std::vector<uint8_t> back;
    back.reserve(DATA);
    const bool decoded = decode_file(path.c_str(), [&](const uint8_t* p, size_t n) {
        back.insert(back.end(), p, p + n);
        return true;
    });
    if (!decoded || back != data) {
        std::fprintf(stderr, "the decoder did not give the bytes back\n");
        ::unlink(path.c_str());
        return 1;
    }

    const shell::Command ours { self, { "--decode", path }, shell::StreamMode::Discard, shell::StreamMode::Inherit };
    const shell::Command theirs { "base64", { "-d", path }, shell::StreamMode::Discard, shell::StreamMode::Inherit };
    std::vector<double> ours_ms;
    std::vector<double> theirs_ms;
    run_ms(ours);  // warm-up
    run_ms(theirs);
    for (int i = 0; i < 7; ++i) {
        ours_ms.push_back(run_ms(ours));
        theirs_ms.push_back(run_ms(theirs));
    }
    ::unlink(path.c_str());

    const double mib = static_cast<double>(text.size()) / (1 << 20);
    const double o = median(ours_ms);
    const double t = median(theirs_ms);
    std::printf("base64 input: %.0f MiB from a tmpfs file, output to /dev/null, median of 7 runs each\n", mib);
    std::printf("ours:      %7.1f ms  %6.0f MiB/s of base64\n", o, mib / (o / 1000));
    std::printf("base64 -d: %7.1f ms  %6.0f MiB/s of base64\n", t, mib / (t / 1000));
    std::printf("speed ratio ours / base64 -d: %.2f\n", t / o);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--decode")
        return decode_file(argv[2], [](const uint8_t* p, size_t n) { return shell::write_all(STDOUT_FILENO, p, n); }) ? 0 : 1;
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--decode FILE]\n", argv[0]);
        return 2;
    }
    // The decoding child is this very program, found through /proc so that
    // no PATH lookup is involved.
    return compare("/proc/self/exe");
}
