#include "speech/speech.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "process.h"

namespace shell {

namespace {

void cancel_speech()
{
    // Whether the cancel run started and how it ended makes no difference
    // to the caller; speech that cannot be cancelled simply goes on.
    (void)run_and_wait(Command { SPEECH_TOOL, { "-C" }, StreamMode::Inherit, StreamMode::Inherit });
}

bool is_blank(std::string_view text)
{
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> probe_speech_tool()
{
    const auto status = run_and_wait(Command { "which", { SPEECH_TOOL }, StreamMode::Discard, StreamMode::Discard });
    if (status.has_value() && status->success())
        return std::string(SPEECH_TOOL);
    return std::nullopt;
}

std::string speech_rate_value(float rate)
{
    // NaN fails both comparisons and passes the clamp; the conversion
    // below maps it to 0.
    if (rate < 0.1f)
        rate = 0.1f;
    if (rate > 2.0f)
        rate = 2.0f;
    const float scaled = std::round((rate - 1.0f) * 100.0f);
    int32_t value = 0;
    if (std::isnan(scaled))
        value = 0;
    else if (scaled >= 2147483648.0f)
        value = std::numeric_limits<int32_t>::max();
    else if (scaled < -2147483648.0f)
        value = std::numeric_limits<int32_t>::min();
    else
        value = static_cast<int32_t>(scaled);
    if (value < -100)
        value = -100;
    if (value > 100)
        value = 100;
    return std::to_string(value);
}

std::string_view first_speech_chars(std::string_view text)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each scalar value starts with a byte that is not a continuation
        // byte (10xxxxxx); the text is cut before the 401st such byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == MAX_SPEECH_CHARS)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::vector<std::string> speech_arguments(std::string_view text, const std::optional<std::string>& lang, float rate)
{
    std::vector<std::string> args { "-r", speech_rate_value(rate) };
    if (lang.has_value()) {
        args.emplace_back("-l");
        args.emplace_back(lang->substr(0, lang->find_first_of("-_")));
    }
    // The text may begin with "-"; after "--" the tool reads it as text.
    args.emplace_back("--");
    args.emplace_back(text);
    return args;
}

bool tts_available(SpeechProbe& probe)
{
    if (!probe.probed) {
        probe.available = probe_speech_tool().has_value();
        probe.probed = true;
    }
    return probe.available;
}

tl::expected<void, std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang, std::optional<float> rate)
{
    if (!probe_speech_tool().has_value())
        return tl::unexpected(std::string("no tts backend"));
    const std::string_view kept = first_speech_chars(text);
    if (is_blank(kept))
        return {};
    cancel_speech();
    const Command speak { SPEECH_TOOL, speech_arguments(kept, lang, rate.value_or(1.0f)), StreamMode::Discard, StreamMode::Discard };
    const auto started = start_detached(speak);
    if (!started.has_value())
        return tl::unexpected(started.error());
    return {};
}

void tts_stop()
{
    if (probe_speech_tool().has_value())
        cancel_speech();
}

}  // namespace shell
