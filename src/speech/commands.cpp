#include "speech/commands.h"

#include "speech/speech.h"

namespace shell {

namespace {

// Touched only on the main thread, where the handler runs, so it needs no
// lock. Nothing resets it: the first probe's answer holds for the process.
SpeechProbe& speech_probe()
{
    static SpeechProbe probe;
    return probe;
}

}  // namespace

void tts_available_command(host::Call& call)
{
    call.answer(tts_available(speech_probe()));
}

void tts_speak_command(host::Call& call)
{
    auto text = call.required_text("text");
    if (!text.has_value()) {
        call.fail(text.error());
        return;
    }
    auto lang = call.optional_text("lang");
    if (!lang.has_value()) {
        call.fail(lang.error());
        return;
    }
    auto rate = call.optional_f32("rate");
    if (!rate.has_value()) {
        call.fail(rate.error());
        return;
    }
    auto spoken = tts_speak(*text, *lang, *rate);
    if (!spoken.has_value()) {
        call.fail(spoken.error());
        return;
    }
    call.answer(nullptr);
}

void tts_stop_command(host::Call& call)
{
    tts_stop();
    call.answer(nullptr);
}

}  // namespace shell
