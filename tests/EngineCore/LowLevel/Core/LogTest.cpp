/*
 * Checks the static Log reporter through its two outputs, a FILE and the per-level hooks. The
 * fixture points the log at a fresh temporary file, the hooks append what they receive to the
 * shared g_calls, and Lines reads the file back so that a test can compare both sides. Log
 * settings outlive a single test, so TearDown puts them back. The channel-name test runs without
 * the fixture and calls Init itself.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Log.h"

#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace
{
std::vector<std::string> g_calls;
// Flattens a call to "channel:text:flag", so ErrorF(5, "e%s", "1") is recorded as "5:e1:1". The
// text is copied into the string, so the record does not depend on the pointer after the hook
// returns.
void Hook(uint32_t channel, const char* text, int flag)
{
    g_calls.push_back(std::to_string(channel) + ":" + text + ":" + std::to_string(flag));
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_calls.clear();
        m_file = tmpfile();
        Log::SetOutputFile(m_file);
        Log::SetEnabled(true);
    }
    void TearDown() override
    {
        // Detach the file before the fclose below, so that the log does not keep a pointer to a
        // closed stream.
        Log::SetOutputFile(nullptr);
        Log::SetErrorHook(nullptr);
        Log::SetWarningHook(nullptr);
        Log::SetMessageHook(nullptr);
        Log::SetEnabled(true);
        fclose(m_file);
    }
    std::vector<std::string> Lines()
    {
        // The log and this reader share one FILE, so pending output is flushed and the position
        // moved back to the start before reading.
        fflush(m_file);
        rewind(m_file);
        std::vector<std::string> lines;
        // fgets splits a line that does not fit, which would raise the line count. The long-text
        // test needs its whole line in one piece.
        char buffer[16384];
        while (fgets(buffer, sizeof(buffer), m_file)) lines.push_back(buffer);
        return lines;
    }
    FILE* m_file = nullptr;
};
}

TEST_F(LogTest, LinesCarryStampAndLevelMarker)
{
    Log::Error(3, "broken");
    Log::Warning(3, "careful");
    Log::MessageF(1, "value %d", 7);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // "[MM/DD hh:mm:ss] ": two zero-padded digits each.
    for (const std::string& line : lines)
    {
        // Guards the indexing below and the later substr(17): the stamp takes 17 characters, its
        // trailing space included.
        ASSERT_GE(line.size(), 17u);
        const std::string shape = "[00/00 00:00:00] ";
        for (size_t i = 0; i < shape.size(); ++i)
        {
            if (shape[i] == '0') EXPECT_TRUE(isdigit(static_cast<unsigned char>(line[i]))) << line;
            else EXPECT_EQ(line[i], shape[i]) << line;
        }
    }
    EXPECT_EQ(lines[0].substr(17), "XXX broken\n");
    EXPECT_EQ(lines[1].substr(17), "!!! careful\n");
    EXPECT_EQ(lines[2].substr(17), "... value 7\n");
}

TEST_F(LogTest, HooksReceiveChannelTextAndFlagBeforeTheFile)
{
    Log::SetErrorHook(&Hook);
    Log::SetWarningHook(&Hook);
    Log::SetMessageHook(&Hook);
    Log::ErrorF(5, "e%s", "1");
    Log::Warning(6, "w");
    Log::Message(116, "m");
    // The flag arrives as 1 from all three levels, and the formatted report reaches the hook
    // already expanded.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"5:e1:1", "6:w:1", "116:m:1"}));
    EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(LogTest, HookWithoutFileAndFileWithoutHook)
{
    Log::SetOutputFile(nullptr);
    Log::SetMessageHook(&Hook);
    Log::Message(1, "only hook");
    EXPECT_EQ(g_calls.size(), 1u);
    Log::SetOutputFile(m_file);
    Log::SetMessageHook(nullptr);
    Log::Message(1, "only file");
    EXPECT_EQ(g_calls.size(), 1u);
    // Only the second message is in the file, because the first was sent while no file was set.
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogTest, SwitchOffSilencesAllSixReports)
{
    Log::SetErrorHook(&Hook);
    Log::SetWarningHook(&Hook);
    Log::SetMessageHook(&Hook);
    Log::SetEnabled(false);
    EXPECT_FALSE(Log::IsEnabled());
    Log::Error(1, "a");
    Log::Warning(1, "a");
    Log::Message(1, "a");
    Log::ErrorF(1, "%s", "a");
    Log::WarningF(1, "%s", "a");
    Log::MessageF(1, "%s", "a");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LogTest, EmptyAndNullTextsAreDropped)
{
    Log::SetMessageHook(&Hook);
    Log::Message(1, nullptr);
    Log::Message(1, "");
    Log::MessageF(1, nullptr);
    Log::MessageF(1, "");
    // A valid format whose result is empty is dropped as well, so the check has to cover the text
    // after formatting.
    Log::MessageF(1, "%s", "");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(Lines().empty());
}

// A hook that reports again (a host that logs what it was told) must not change the text of
// the report that called it: the hook and the file both get the outer text.
static void ReportingHook(uint32_t channel, const char* text, int flag)
{
    g_calls.push_back(std::to_string(channel) + ":" + text + ":" + std::to_string(flag));
    // Only channel 1 reports again, and the nested report goes to channel 2, which ends the
    // recursion. The number is the count of calls recorded so far, this one included.
    if (channel == 1) Log::WarningF(2, "inner %d", int(g_calls.size()));
}

TEST_F(LogTest, HookThatReportsKeepsTheOuterText)
{
    Log::SetMessageHook(&ReportingHook);
    Log::SetWarningHook(&Hook);
    Log::MessageF(1, "outer %d", 1);
    Log::MessageF(1, "outer %d", 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"1:outer 1:1", "2:inner 1:1", "1:outer 2:1", "2:inner 3:1"}));
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    // The hook runs before the outer line is written, so the nested line comes first in the file
    // although g_calls holds the outer text first.
    EXPECT_EQ(lines[0].substr(17), "!!! inner 1\n");
    EXPECT_EQ(lines[1].substr(17), "... outer 1\n");
    EXPECT_EQ(lines[2].substr(17), "!!! inner 3\n");
    EXPECT_EQ(lines[3].substr(17), "... outer 2\n");
}

TEST_F(LogTest, LongFormattedTextIsCutInsideTheBuffer)
{
    std::string big(20000, 'x');
    Log::MessageF(1, "%s", big.c_str());
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // 17 for the stamp, 4 for the level marker and its space, the buffer less its terminator, and
    // 1 for the newline.
    EXPECT_EQ(lines[0].size(), 17u + 4u + (Log::kFormatBufferSize - 1) + 1u);
}

TEST(LogChannels, FirstNameWinsUntilUnregistered)
{
    Log::Init();
    EXPECT_STREQ(Log::GetChannelName(0), "None");
    EXPECT_FALSE(Log::IsChannelRegistered(42));
    Log::RegisterChannel(42, "First");
    // Registering a taken id again is ignored; the name can change only after UnregisterChannel.
    Log::RegisterChannel(42, "Second");
    EXPECT_STREQ(Log::GetChannelName(42), "First");
    Log::UnregisterChannel(42);
    EXPECT_EQ(Log::GetChannelName(42), nullptr);
    Log::RegisterChannel(42, "Second");
    EXPECT_STREQ(Log::GetChannelName(42), "Second");
    Log::ClearChannels();
    // Clearing also removes channel 0, which was named "None" after Init.
    EXPECT_EQ(Log::GetChannelName(0), nullptr);
    EXPECT_EQ(Log::GetChannelName(300), nullptr);
}
