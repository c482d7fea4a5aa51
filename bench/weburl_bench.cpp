// Nanoseconds per URL for weburl::parse and, as the baseline, libcurl's URL
// API (curl_url_set, then curl_url_get of the whole URL), over the same
// inputs: the shared conformance table's inputs that parse without a base,
// and generated https URLs of which about one in eight has a non-ASCII host.
// Each figure is the median of several rounds.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "url_test_data.h"
#include "weburl/url.h"

namespace {

// Times two URL parsers over the same strings and prints one comparison line per input set. Two
// sources supply the strings, a conformance file and a seeded generator, and main combines and
// filters them into four sets. For each set, run first counts how many inputs each parser accepts,
// then passes each parser as a callable to the same timing loop. Parsed lengths accumulate in a
// sink that is read at the end, so the timed work has a visible use.
constexpr int rounds = 15;
constexpr int passes_per_round = 20;

std::vector<std::string> conformance_inputs() {
    std::vector<std::string> inputs;
    const auto table = weburl_test::load_url_test_data(KELMO_URLTESTDATA);
    if (!table.has_value()) {
        std::fprintf(stderr, "note: %s not found; timing generated URLs only\n", KELMO_URLTESTDATA);
        return inputs;
    }
    for (const auto& c : *table) {
        // The is_object test has to come first, since indexing a JSON string or other non-object
        // by key throws. An entry without a "failure" member reads as false and is kept.
        if (c.is_object() && c["base"].is_null() && !c.value("failure", false)) {
            inputs.push_back(c["input"].get<std::string>());
        }
    }
    return inputs;
}

// Deterministic mix of realistic https URLs: mostly normal already, some
// with upper case, default ports, dot segments, escapes or non-ASCII hosts.
std::vector<std::string> generated_inputs(size_t count) {
    static const char* const hosts[] = {"app.kelmo.ir", "www.example.com", "cdn.static.example.net", "api.service.io",
                                        "Mixed.Case.Example.ORG"};
    static const char* const unicode_hosts[] = {"bücher.example", "کلمو.ir", "пример.рф", "例え.jp"};
    static const char* const paths[] = {"/", "/index.html", "/api/v1/users/42", "/static/js/app.min.js",
                                        "/a/b/../c/./d", "/search", "/docs/page%20one"};
    std::vector<std::string> urls;
    urls.reserve(count);
    // The state must start nonzero: shifts and XORs of zero give zero for good. The fixed seed
    // makes each run time the same strings, and adding, removing or reordering next() calls
    // changes every URL after that point.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (size_t i = 0; i < count; ++i) {
        std::string url = "https://";
        if (next() % 8 == 0) {
            url += unicode_hosts[next() % 4];
        } else {
            url += hosts[next() % 5];
        }
        // Of the one in ten URLs given a port, about half get ":443", the https default that a
        // parser drops when normalising, and the rest a port that must be kept.
        if (next() % 10 == 0) url += next() % 2 ? ":443" : ":8443";
        url += paths[next() % 7];
        if (next() % 2) url += "?id=" + std::to_string(next() % 100000) + "&lang=fa";
        if (next() % 5 == 0) url += "#section-" + std::to_string(next() % 100);
        urls.push_back(std::move(url));
    }
    return urls;
}

template <class F>
double median_ns_per_url(const std::vector<std::string>& inputs, F&& parse_one) {
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < passes_per_round; ++p) {
            for (const auto& input : inputs) parse_one(input);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Divides by the parses in the round: 4000 inputs over 20 passes is 80000, so a round of 8
        // ms gives 100 ns per URL.
        samples.push_back(std::chrono::duration<double, std::nano>(elapsed).count() /
                          static_cast<double>(inputs.size() * passes_per_round));
    }
    std::sort(samples.begin(), samples.end());
    // With 15 sorted samples this is index 7, the true middle, so a few rounds slowed by other
    // processes do not shift the figure.
    return samples[samples.size() / 2];
}

struct CurlUrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

void run(const char* label, const std::vector<std::string>& inputs) {
    size_t sink = 0;
    size_t weburl_ok = 0, curl_ok = 0;
    for (const auto& input : inputs) {
        weburl_ok += weburl::parse(input).has_value();
    }
    const double ours = median_ns_per_url(inputs, [&sink](const std::string& input) {
        const auto url = weburl::parse(input);
        sink += url.has_value() ? url->href().size() : 1;
    });

    // One handle for all URLs, so the baseline pays no handle allocation.
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    // Returns the length of the serialised URL, or 1 on failure, which no full URL is short enough
    // to equal; the count below relies on that.
    auto curl_parse = [&handle](const std::string& input) -> size_t {
        // The flag admits schemes libcurl has no protocol support for, which it would otherwise
        // reject.
        if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return 1;
        char* full = nullptr;
        if (curl_url_get(handle.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return 1;
        const size_t n = std::char_traits<char>::length(full);
        // The string from curl_url_get belongs to the caller and must be released through libcurl.
        curl_free(full);
        return n;
    };
    for (const auto& input : inputs) curl_ok += curl_parse(input) > 1;
    const double curl = median_ns_per_url(inputs, [&sink, &curl_parse](const std::string& input) {
        sink += curl_parse(input);
    });

    // A ratio below 1 means weburl was faster: 200 ns against 400 ns prints 0.50x.
    std::printf("%-28s %5zu URLs  weburl %7.1f ns/URL (%zu parsed)  libcurl %7.1f ns/URL (%zu parsed)  ratio %.2fx\n",
                label, inputs.size(), ours, weburl_ok, curl, curl_ok, ours / curl);
    if (sink == 0) std::printf("(no output)\n");
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::vector<std::string> table = conformance_inputs();
    const std::vector<std::string> generated = generated_inputs(4000);
    std::vector<std::string> all = table;
    all.insert(all.end(), generated.begin(), generated.end());

    std::printf("median of %d rounds, %d passes each\n", rounds, passes_per_round);
    run("all inputs", all);
    run("conformance inputs", table);
    run("generated https URLs", generated);
    std::vector<std::string> ascii_hosts;
    for (const auto& url : generated) {
        // Without the cast, a signed char would hold UTF-8 bytes as negative values and pass the
        // test. Generated paths, queries and fragments are all ASCII, so only the host decides.
        if (std::all_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            ascii_hosts.push_back(url);
        }
    }
    run("  of which ASCII hosts", ascii_hosts);
    curl_global_cleanup();
    return 0;
}
