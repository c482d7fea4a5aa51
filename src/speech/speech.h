// Speech through the desktop's speech dispatcher client, spd-say.
//
// Every utterance is a new spd-say process that nobody waits for (it is
// reaped by its own pid); cancelling is a separate "spd-say -C" run that is
// waited for. The functions here take arguments already read from the page
// and give the page's answer; they run on the event-loop thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace shell {

inline constexpr size_t MAX_SPEECH_CHARS = 400;
inline constexpr char SPEECH_TOOL[] = "spd-say";

// Whether the speech tool was found, decided once per process by the first
// tts_available.
struct SpeechProbe {
    bool probed = false;
    bool available = false;
};

// Runs "which spd-say" (output discarded) and waits: the tool's name when
// that exits with status 0, nothing otherwise. Runs anew at every call.
std::optional<std::string> probe_speech_tool();

// The tool's "-r" value for a page rate, in single precision: clamped to
// [0.1, 2.0], (rate - 1) * 100 rounded half away from zero, clamped to
// [-100, 100]. 1.0 gives "0", 0.5 "-50", 2.0 "100".
std::string speech_rate_value(float rate);

// The first MAX_SPEECH_CHARS Unicode scalar values of UTF-8 text.
std::string_view first_speech_chars(std::string_view text);

// The speech run's arguments: "-r" and the rate value, then "-l" and the
// part of lang before its first "-" or "_" when lang is given, then "--"
// and the text as one argument.
std::vector<std::string> speech_arguments(std::string_view text, const std::optional<std::string>& lang, float rate);

// Answers whether the tool is there; probes on the first call only.
bool tts_available(SpeechProbe& probe);

// Speaks the first MAX_SPEECH_CHARS characters of text: cancels speech in
// progress (waited for), then starts the speech run without waiting. A
// blank text starts nothing and cancels nothing. A missing rate is 1.0.
// Fails with "no tts backend" when the tool is not found, or with the
// operating system's error text when the speech run cannot be started.
[[nodiscard]] tl::expected<void, std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang, std::optional<float> rate);

// Cancels speech in progress when the tool is there; never fails.
void tts_stop();

}  // namespace shell
