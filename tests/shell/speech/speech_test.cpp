#include "speech/speech.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_fixture.h"

namespace {

using Args = std::vector<std::string>;
using std::nullopt;

std::string repeat(std::string_view piece, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(SpeechRateValue, ClampsScalesAndRoundsInSinglePrecision)
{
    const struct {
        float rate;
        const char* expected;
    } cases[] = {
        { 1.0f, "0" }, { 0.5f, "-50" }, { 1.5f, "50" }, { 1.125f, "13" }, { 0.875f, "-13" },
        { 0.0f, "-90" }, { 0.1f, "-90" }, { -3.0f, "-90" }, { 2.0f, "100" }, { 5.0f, "100" },
        { 1.1f, "10" },
        // Double precision would give -88 here.
        { 0.115f, "-89" }, { std::numeric_limits<float>::infinity(), "100" },
        { -std::numeric_limits<float>::infinity(), "-90" }, { std::nanf(""), "0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(shell::speech_rate_value(c.rate), c.expected);
    }
}

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path.write_which();
        m_path.write_recorder("spd-say");
    }
    shell_test::StandInPath m_path;
};

TEST_F(SpeechTest, SpeakCancelsThenStartsTheToolWithTheseArguments)
{
    const std::string four_hundred = std::string(" ").append(repeat("x", 398)).append(" ");
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> lang;
        std::optional<float> rate;
        Args expected;
    } cases[] = {
        { "plain", "hello", nullopt, nullopt, { "-r", "0", "--", "hello" } },
        { "401 characters", repeat("a", 400).append("b"), nullopt, nullopt, { "-r", "0", "--", repeat("a", 400) } },
        { "400 characters with spaces kept", four_hundred, nullopt, nullopt, { "-r", "0", "--", four_hundred } },
        { "outside the BMP counts one each", repeat("\U0001F600", 401), nullopt, nullopt, { "-r", "0", "--", repeat("\U0001F600", 400) } },
        { "Persian two-byte letters", repeat("\u0633", 450), nullopt, nullopt, { "-r", "0", "--", repeat("\u0633", 400) } },
        { "text that looks like an option", "-C", nullopt, nullopt, { "-r", "0", "--", "-C" } },
        { "fa-IR", "hi", "fa-IR", 1.5f, { "-r", "50", "-l", "fa", "--", "hi" } },
        { "en_US", "hi", "en_US", 0.5f, { "-r", "-50", "-l", "en", "--", "hi" } },
        { "whole tag", "hi", "de", 1.125f, { "-r", "13", "-l", "de", "--", "hi" } },
        { "case kept", "hi", "FA-ir", 0.875f, { "-r", "-13", "-l", "FA", "--", "hi" } },
        { "empty lang", "hi", "", 0.0f, { "-r", "-90", "-l", "", "--", "hi" } },
        { "lang starting with -", "hi", "-IR", 5.0f, { "-r", "100", "-l", "", "--", "hi" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_path.clear_records();
        const auto spoken = shell::tts_speak(c.text, c.lang, c.rate);
        ASSERT_TRUE(spoken.has_value()) << spoken.error();
        const auto records = m_path.wait_for_records(2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], Args { "-C" });
        EXPECT_EQ(records[1], c.expected);
    }
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
}

// The cancel run writes where the shell writes; the probe and the speech
// run write nowhere; every one reads the shell's standard input.
TEST_F(SpeechTest, OnlyTheCancelRunKeepsTheShellsOutput)
{
    m_path.write_stream_recorder("which");
    m_path.write_stream_recorder("spd-say");
    shell_test::TempDir dir;
    std::vector<std::string> own;
    {
        shell_test::OwnStandardStreams streams(dir.path());
        own = streams.files();
        (void)shell::tts_speak("hello", nullopt, nullopt);
    }
    const auto records = m_path.wait_for_records(3);
    EXPECT_EQ(records, (std::vector<Args> {
                           { own[0], "/dev/null", "/dev/null", "spd-say" },
                           { own[0], own[1], own[2], "-C" },
                           { own[0], "/dev/null", "/dev/null", "-r", "0", "--", "hello" },
                       }));
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
}

TEST_F(SpeechTest, BlankTextStartsNothingAndCancelsNothing)
{
    // Only the first 400 characters count: what follows them is never spoken.
    for (const std::string& blank : { std::string(), std::string("   "), std::string("\t\n\r"),
                                      std::string("\u3000\u00a0"), std::string(400, ' ') + "x" }) {
        SCOPED_TRACE(blank);
        EXPECT_TRUE(shell::tts_speak(blank, "fa", 1.0f).has_value());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(m_path.records().empty());
}

TEST_F(SpeechTest, SecondSpeakCancelsBeforeItStarts)
{
    ASSERT_TRUE(shell::tts_speak("first", nullopt, nullopt).has_value());
    ASSERT_TRUE(shell::tts_speak("second", nullopt, nullopt).has_value());
    const auto records = m_path.wait_for_records(4);
    ASSERT_EQ(records.size(), 4u);
    // The first speech run is not waited for, so its record may land on
    // either side of the second cancel; the second run always follows it.
    const Args cancel { "-C" };
    const Args first { "-r", "0", "--", "first" };
    const Args second { "-r", "0", "--", "second" };
    EXPECT_EQ(records[0], cancel);
    EXPECT_EQ(records[3], second);
    EXPECT_TRUE((records[1] == first && records[2] == cancel) || (records[1] == cancel && records[2] == first));
    EXPECT_TRUE(shell_test::wait_until_no_zombie());
}

TEST_F(SpeechTest, StopCancelsAndWaits)
{
    shell::tts_stop();
    EXPECT_EQ(m_path.records(), std::vector<Args> { Args { "-C" } });
}

TEST_F(SpeechTest, ToolAbsentThenInstalledWhileRunning)
{
    m_path.remove("spd-say");
    shell::SpeechProbe probe;
    EXPECT_FALSE(shell::tts_available(probe));
    const auto spoken = shell::tts_speak("hello", nullopt, nullopt);
    ASSERT_FALSE(spoken.has_value());
    EXPECT_EQ(spoken.error(), "no tts backend");
    shell::tts_stop();

    m_path.write_recorder("spd-say");
    EXPECT_TRUE(m_path.records().empty());
    // Speaking probes every time; availability was decided once.
    EXPECT_TRUE(shell::tts_speak("hello", nullopt, nullopt).has_value());
    EXPECT_EQ(m_path.wait_for_records(2).size(), 2u);
    EXPECT_FALSE(shell::tts_available(probe));
    EXPECT_TRUE(shell::tts_available(*std::make_unique<shell::SpeechProbe>()));
}

TEST_F(SpeechTest, FailingWhichMeansNoTool)
{
    m_path.write_script("which", "exit 1");
    shell::SpeechProbe probe;
    EXPECT_FALSE(shell::tts_available(probe));
    EXPECT_EQ(shell::probe_speech_tool(), nullopt);
    m_path.remove("which");
    EXPECT_EQ(shell::probe_speech_tool(), nullopt);
}

TEST_F(SpeechTest, SpeechRunThatCannotStartAnswersTheSystemError)
{
    // "which" finds the tool but the tool cannot be executed.
    m_path.write_script("spd-say", "exit 0", 0644);
    m_path.write_script("which", "exit 0");
    const auto spoken = shell::tts_speak("hello", nullopt, nullopt);
    ASSERT_FALSE(spoken.has_value());
    EXPECT_EQ(spoken.error(), "Permission denied");
}

}  // namespace
