/*
 * Drives a ClientGameSession, mostly attached to a real Game, and checks what comes out:
 * identifiers, save files on disk, handler calls, log lines and the state of the game's users.
 * Events posted to the session travel as binary records through its buffers into the game's
 * message queue, whose flush hands them back to registered handlers. Saves run from a user's
 * environment through a compressed file and back by way of a scratch environment. The tests share
 * the Kernel singleton, so the data path has to be set before the attach that reads it. A game is
 * released only once its session is detached or destroyed.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ClientCore/Engine/ClientGameSession.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Holds what the latest handler run saw, with each argument turned into text so that mixed types
// can be compared as strings. It keeps no tally of runs: count is the number of arguments in one
// call.
struct HandlerCall
{
    uint32_t count = 0;
    uintptr_t userData = 0;
    std::vector<std::string> described;
};

// Handler registered by the tests. It finds its HandlerCall by casting userData back to a pointer,
// so that object has to outlive the registration. A one-letter prefix keeps the types apart: the
// string "x" becomes "sx", true becomes "btrue", and a tag not listed in the switch becomes "nil".
void RecordHandler(uint32_t count, VekX::AIVariable* args, uintptr_t userData)
{
    HandlerCall* call = reinterpret_cast<HandlerCall*>(userData);
    call->count = count;
    call->userData = userData;
    // Clearing here makes each run replace the last one, so after several records only the
    // arguments of the final record remain.
    call->described.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        const VekX::AIVariable& a = args[i];
        switch (a.GetTag())
        {
        case VekX::AIVariable::kTagNumber: call->described.push_back("n" + std::to_string(a.GetNumber())); break;
        case VekX::AIVariable::kTagString: call->described.push_back(std::string("s") + a.GetStringText()); break;
        case VekX::AIVariable::kTagBoolean: call->described.push_back(a.GetBoolean() ? "btrue" : "bfalse"); break;
        default: call->described.push_back("nil"); break;
        }
    }
}

// Builds a save file by hand so that tests can produce content the session would not write itself.
// The layout is one format byte, four bytes with the uncompressed size in the host's byte order,
// then the compressed body from offset 5. It returns void because ASSERT_ macros need that, and a
// failed one leaves only this helper, not the calling test.
void WriteRawSave(const std::string& path, uint8_t format, const std::string& body, bool damage)
{
    uint32_t capacity = Compression::GetCompressBound(uint32_t(body.size()));
    std::vector<uint8_t> out(5 + capacity);
    ASSERT_TRUE(Compression::Compress(body.data(), uint32_t(body.size()), out.data() + 5, capacity));
    out.resize(5 + capacity);
    out[0] = format;
    const uint32_t size = uint32_t(body.size());
    std::memcpy(&out[1], &size, 4);
    // Damage starts at offset 7, so the five header bytes and the first two compressed bytes stay
    // intact. The file still opens as the right format with a plausible size, and the fault shows
    // up only while inflating.
    if (damage)
        for (size_t i = 7; i < out.size(); ++i) out[i] ^= 0x5A;
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
}
} // namespace

// Checks the values an attach derives from the game and the user name. They are computed at attach
// time, which is why the test attaches again after each change to the game instead of reading the
// getters directly.
TEST(ClientGameSessionTest, IdentifiersAndUserKeys)
{
    CRC32::InitTable();
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    ClientGameSession session;
    session.AttachGame(game, String(""));
    EXPECT_EQ(session.GetGameIdentifier(), ClientGameSession::kGameIdentifierConstant);
    char expected[32];
    snprintf(expected, sizeof expected, "%.8x", ClientGameSession::kGameIdentifierConstant);
    EXPECT_STREQ(session.GetGameIdentifierText().Chars(), expected);
    EXPECT_STREQ(session.GetUserKey().Chars(), "00000000000000001");

    game->SetName(String("Demo"));
    session.AttachGame(game, String("a"));
    // A named game mixes the CRC of its name with the constant by XOR. The preset identifier
    // further down bypasses this and appears unchanged, as 1234abcd.
    EXPECT_EQ(session.GetGameIdentifier(), CRC32::Compute(4, "Demo", 0) ^ ClientGameSession::kGameIdentifierConstant);
    // The key is two CRCs of eight hex digits, one for each half of the user name, followed by a
    // 1. A single character counts as the first half, so the second is eight zeros. Five
    // characters split as two and three: "ab" and "cde".
    snprintf(expected, sizeof expected, "%.8x000000001", CRC32::Compute(1, "a", 0));
    EXPECT_STREQ(session.GetUserKey().Chars(), expected);

    game->SetPresetIdentifier(0x1234ABCD);
    session.AttachGame(game, String("abcde"));
    EXPECT_STREQ(session.GetGameIdentifierText().Chars(), "1234abcd");
    snprintf(expected, sizeof expected, "%.8x%.8x1", CRC32::Compute(2, "ab", 0), CRC32::Compute(3, "cde", 0));
    EXPECT_STREQ(session.GetUserKey().Chars(), expected);

    // Save directory: the preset one, stripped of its URL form, else the data path + "Saves".
    Kernel::GetInstance().SetDataPath(String("/tmp/data/"));
    session.AttachGame(game, String(""));
    EXPECT_STREQ(session.GetSaveDirectory().Chars(), "/tmp/data/Saves");
    session.SetSaveDirectory(String("file:///var/saves/"));
    EXPECT_STREQ(session.GetSaveDirectory().Chars(), "/tmp/data/Saves");
    session.AttachGame(game, String(""));
    EXPECT_STREQ(session.GetSaveDirectory().Chars(), "/var/saves");

    session.AttachGame(nullptr, String(""));
    EXPECT_EQ(session.GetGame(), nullptr);
    EXPECT_EQ(session.GetGameIdentifier(), 0u);
    game->Release();
}

// Covers one handler slot per pair of model and handler name, and the cap on arguments passed on.
// It needs no game, because the posted record is read straight from the session's own buffer.
TEST(ClientGameSessionTest, HandlersRegistrationAndArgumentLimit)
{
    ClientGameSession session;
    HandlerCall first, second;
    EXPECT_TRUE(session.RegisterMessageHandler("Model", "onHit", RecordHandler, reinterpret_cast<uintptr_t>(&first)));
    // A second registration for the same pair is refused and does not replace the first, so the
    // first user data stays in force, as the later check on first.count shows.
    EXPECT_FALSE(session.RegisterMessageHandler("Model", "onHit", RecordHandler, reinterpret_cast<uintptr_t>(&second)));

    // 70 arguments, a nil among them: the record holds them all, the handler sees 64.
    VekX::AIVariable args[70];
    for (int i = 0; i < 70; ++i) args[i].SetNumber(float(i));
    args[1].SetString("x");
    args[2].SetBoolean(true);
    args[3].SetNil();
    ASSERT_TRUE(session.PostUserEvent(7, "Model", "onHit", 70, args));
    Buffer& queue = session.GetHostEventBuffer(false);
    uint32_t position = 0;
    // Intercepting neither consumes the record nor moves position. The same queue can therefore be
    // offered again below, after the handler has been registered anew.
    EXPECT_EQ(session.InterceptMessage(queue, position), 0u);
    EXPECT_EQ(position, 0u);
    ASSERT_EQ(first.count, 64u);
    EXPECT_EQ(first.described[0], "n" + std::to_string(0.0f));
    EXPECT_EQ(first.described[1], "sx");
    EXPECT_EQ(first.described[2], "btrue");
    EXPECT_EQ(first.described[3], "nil");
    EXPECT_EQ(first.described[4], "n" + std::to_string(4.0f));
    EXPECT_EQ(first.described[63], "n" + std::to_string(63.0f));

    // Re-registration after removal passes the new user data.
    session.UnregisterMessageHandler("Model", "onHit");
    EXPECT_TRUE(session.RegisterMessageHandler("Model", "onHit", RecordHandler, reinterpret_cast<uintptr_t>(&second)));
    position = 0;
    session.InterceptMessage(queue, position);
    EXPECT_EQ(second.userData, reinterpret_cast<uintptr_t>(&second));
}

// Covers the size limits of a record when writing it and when reading it back.
TEST(ClientGameSessionTest, RecordsAreBoundedBothWays)
{
    ClientGameSession session;
    // A record that would not fit its 16-bit size is refused.
    std::string longName(70000, 'm');
    EXPECT_FALSE(session.PostUserEvent(1, longName.c_str(), "h", 0, nullptr));
    EXPECT_EQ(session.GetHostEventBuffer(false).GetSize(), 0u);

    // Truncated records from a peer: every cut of a valid record stays within its bytes.
    HandlerCall call;
    ASSERT_TRUE(session.RegisterMessageHandler("M", "h", RecordHandler, reinterpret_cast<uintptr_t>(&call)));
    VekX::AIVariable args[2];
    args[0].SetString("hello");
    args[1].SetNumber(2.0f);
    ASSERT_TRUE(session.PostUserEvent(1, "M", "h", 2, args));
    const Buffer& full = session.GetHostEventBuffer(false);
    // Each pass offers the first cut bytes of a valid record, from none up to one short of
    // complete. The count is preset to 99, a value the two-argument record cannot produce, so an
    // unchanged 99 proves the handler did not run.
    for (uint32_t cut = 0; cut < full.GetSize(); ++cut)
    {
        Buffer part;
        part.Append(cut, full.GetData());
        // The size field claims the full record; the queue holds less.
        uint32_t position = 0;
        call.count = 99;
        EXPECT_EQ(session.InterceptMessage(part, position), 0u);
        EXPECT_EQ(call.count, 99u) << cut;
    }
    uint32_t position = 0;
    session.InterceptMessage(full, position);
    ASSERT_EQ(call.count, 2u);
    EXPECT_EQ(call.described[0], "shello");
}

// Checks how the text of an action argument gets its type. With quotes set, a leading quote marks
// a string and the quotes are dropped, and a lone quote gives an empty string. Without it, quotes
// are ordinary characters, so "q" keeps both of its own. The words true and false become booleans
// either way.
TEST(ClientGameSessionTest, ActionArgumentTyping)
{
    struct Case
    {
        const char* text;
        bool quotes;
        uint8_t type;
        const char* stringValue;
        float number;
        bool boolean;
    };
    const Case cases[] = {
        {"\"abc\"", true, AIVariable::kTypeString, "abc", 0, false},
        {"\"", true, AIVariable::kTypeString, "", 0, false},
        {"true", true, AIVariable::kTypeBoolean, nullptr, 0, true},
        {"false", false, AIVariable::kTypeBoolean, nullptr, 0, false},
        {"2.5", true, AIVariable::kTypeNumber, nullptr, 2.5f, false},
        {"x", true, AIVariable::kTypeString, "x", 0, false},
        {"\"q\"", false, AIVariable::kTypeString, "\"q\"", 0, false},
    };
    for (const Case& c : cases)
    {
        AIVariable v;
        ClientGameSession::TypeActionArgument(String(c.text), c.quotes, v);
        EXPECT_EQ(v.GetType(), c.type) << c.text;
        if (c.stringValue) { EXPECT_STREQ(v.GetStringText(), c.stringValue) << c.text; }
        if (c.type == AIVariable::kTypeNumber) { EXPECT_FLOAT_EQ(v.GetNumber(), c.number); }
        if (c.type == AIVariable::kTypeBoolean) { EXPECT_EQ(v.GetBoolean(), c.boolean); }
        AIVariable::SetType(v, AIVariable::kTypeNil);
    }
}

// Fixture that gives each test its own temporary data directory, a game and a session attached to
// it. The session is declared after dir, so it is destroyed before the directory object.
class LocalSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CRC32::InitTable();
        // This has to come before AttachGame, because the attach works out the save directory from
        // the data path. Set later, the files would go to the path left by an earlier test.
        Kernel::GetInstance().SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        session.AttachGame(game, String(""));
    }
    void TearDown() override
    {
        // The session member lives on until the fixture is destroyed, so it is detached here
        // before the game's reference is given up.
        session.AttachGame(nullptr, String(""));
        game->Release();
    }
    // Gives the path where an environment of this name is expected: the Saves directory under the
    // data path, with the .dvs extension the session adds.
    std::string SavePath(const char* name) const { return dir.Path() + "/Saves/" + name + ".dvs"; }

    TempDir           dir;
    Game*             game = nullptr;
    ClientGameSession session;
};

// Follows an environment of five variables through building, writing, reading and removing. A null
// pattern selects all of them, while "score*" selects score1 and score2.
TEST_F(LocalSaveTest, RoundTripPatternsAndRemoval)
{
    ClientGameSession::Environment env;
    AIVariable v;
    v.SetString("x");
    env.Add(String("s"), v);
    v.SetBoolean(true);
    env.Add(String("b"), v);
    v.SetNumber(2.5f);
    env.Add(String("score1"), v);
    env.Add(String("score2"), v);
    v.SetNumber(3.0f);
    env.Add(String("level"), v);

    Buffer body;
    ASSERT_TRUE(ClientGameSession::BuildEnvironmentBody(env, nullptr, body));
    LogCapture log;
    ASSERT_TRUE(session.WriteEnvironmentFile(String("profile"), body));
    EXPECT_TRUE(log.Contains("Wrote local player environment " + SavePath("profile") + "."));
    std::string bytes = dir.ReadFile("Saves/profile.dvs");
    ASSERT_GE(bytes.size(), 5u);
    // Files the session writes carry format 2, the binary body. Format 1, an XML body, is covered
    // by a hand-built file in the next test.
    EXPECT_EQ(bytes[0], 2);

    ASSERT_TRUE(session.ReadEnvironmentFile(String("profile")));
    const ClientGameSession::Environment& read = session.GetScratchEnvironment();
    ASSERT_EQ(read.GetCount(), 5u);
    EXPECT_STREQ(read.Get(String("s"))->GetStringText(), "x");
    EXPECT_TRUE(read.Get(String("b"))->GetBoolean());
    EXPECT_FLOAT_EQ(read.Get(String("score1"))->GetNumber(), 2.5f);

    // Only the matching names go into a pattern body.
    ASSERT_TRUE(ClientGameSession::BuildEnvironmentBody(env, "score*", body));
    ASSERT_TRUE(session.WriteEnvironmentFile(String("scores"), body));
    // Each read replaces the scratch environment: it held five variables after the first file and
    // holds two after this one. Values needed later have to be taken out before the next read.
    ASSERT_TRUE(session.ReadEnvironmentFile(String("scores")));
    EXPECT_EQ(session.GetScratchEnvironment().GetCount(), 2u);
    EXPECT_NE(session.GetScratchEnvironment().Get(String("score2")), nullptr);
    EXPECT_TRUE(ClientGameSession::MatchesPattern(String("level"), "level"));
    EXPECT_FALSE(ClientGameSession::MatchesPattern(String("level2"), "level"));

    // An empty body removes the file; the next load falls through every place and fails.
    Buffer empty;
    ASSERT_TRUE(session.WriteEnvironmentFile(String("profile"), empty));
    EXPECT_FALSE(FileUtils::FileExists(String(SavePath("profile").c_str())));
    log.Clear();
    EXPECT_FALSE(session.ReadEnvironmentFile(String("profile")));
    EXPECT_TRUE(log.ContainsSubstring("Failed to load local player environment"));
    for (uint32_t i = 0; i < env.GetCount(); ++i) AIVariable::SetType(env.GetValueAt(i), AIVariable::kTypeNil);
    AIVariable::SetType(v, AIVariable::kTypeNil);
}

// Checks that the older-style XML body loads and that malformed files are turned down. The damaged
// cases each break a different stage: inflating, the variable count, and the length of a text.
TEST_F(LocalSaveTest, XMLFormatAndDamagedFiles)
{
    Buffer empty;
    // WriteRawSave opens its file with fopen, which does not create directories. A write through
    // the session comes first so that Saves exists.
    session.WriteEnvironmentFile(String("make-dir"), empty);

    // The two elements use both spellings the reader accepts: V with n and t, where type 2 reads
    // back as a string, and Var with name and the type written as a word.
    WriteRawSave(SavePath("xml"), 1, "<E><VE><V n=\"a\" t=\"2\">b</V><Var name=\"n\" type=\"NUMBER\">4</Var></VE></E>", false);
    ASSERT_TRUE(session.ReadEnvironmentFile(String("xml")));
    ASSERT_EQ(session.GetScratchEnvironment().GetCount(), 2u);
    EXPECT_STREQ(session.GetScratchEnvironment().Get(String("a"))->GetStringText(), "b");
    EXPECT_FLOAT_EQ(session.GetScratchEnvironment().Get(String("n"))->GetNumber(), 4.0f);

    struct Case
    {
        const char* name;
        std::string body;
        bool damage;
    };
    std::string overlong("\xFF\x00\x00\x00", 4); // a count far past the data
    // The lengths passed to the string constructors are needed because the literals contain zero
    // bytes, which would otherwise end them. The literal is also split before "ab": both letters
    // are hex digits and would be swallowed by the escape in front of them. The text claims 80
    // bytes (0x50) and only two follow.
    std::string truncatedText("\x01\x00\x00\x00\x50\x00\x00\x00" "ab", 10);
    const Case cases[] = {{"zlib", std::string(200, 'q'), true}, {"count", overlong, false}, {"text", truncatedText, false}};
    for (const Case& c : cases)
    {
        WriteRawSave(SavePath(c.name), 2, c.body, c.damage);
        LogCapture log;
        EXPECT_FALSE(session.ReadEnvironmentFile(String(c.name))) << c.name;
        EXPECT_TRUE(log.Contains("Corrupted local player environment " + SavePath(c.name) + ".")) << c.name;
    }
    // A declared size that differs from the inflated one, and a file shorter than its header.
    WriteRawSave(SavePath("size"), 2, std::string("\x00\x00\x00\x00", 4), false);
    std::string bytes = dir.ReadFile("Saves/size.dvs");
    // Byte 1 is the low byte of the size field on a little-endian host. It changes the declared
    // size from 4 to 2 while the body still inflates to 4 bytes, so the load has to fail on the
    // mismatch.
    bytes[1] = 2;
    dir.WriteFile("Saves/size.dvs", bytes);
    EXPECT_FALSE(session.ReadEnvironmentFile(String("size")));
    dir.WriteFile("Saves/short.dvs", std::string("\x02\x01", 2));
    EXPECT_FALSE(session.ReadEnvironmentFile(String("short")));
}

// Storage names become part of a file name, so separators of both kinds, ".." and the empty name
// are refused alike by write, read and delete. A dot inside a name stays allowed, as in profile.1.
TEST_F(LocalSaveTest, NamesCannotFormPaths)
{
    Buffer body;
    ClientGameSession::Environment env;
    ClientGameSession::BuildEnvironmentBody(env, nullptr, body);
    const char* bad[] = {"../x", "a/b", "a\\b", "..", ""};
    for (const char* name : bad)
    {
        EXPECT_FALSE(session.WriteEnvironmentFile(String(name), body)) << name;
        EXPECT_FALSE(session.ReadEnvironmentFile(String(name))) << name;
        EXPECT_FALSE(session.DeleteEnvironment(String(name))) << name;
    }
    String withNul("ab");
    // The string keeps its length of two, but read as a C string it would end after "a". The name
    // check therefore has to go by the stored length to notice the zero byte.
    withNul.GetData()[1] = '\0';
    EXPECT_FALSE(ClientGameSession::IsValidStorageName(withNul));
    EXPECT_TRUE(ClientGameSession::IsValidStorageName(String("profile.1")));
}

// Takes a real user's variables through save, load, single-variable save and pattern load,
// watching both the file and the status the user holds for each variable.
TEST_F(LocalSaveTest, UserEnvironmentsThroughTheCallbacks)
{
    GamePlayer* user = game->CreatePlayer(5, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(user, nullptr);
    game->SetDefaultUserID(5);

    AIVariable v;
    v.SetString("x");
    user->PutEnvironmentVariable(String("name"), v, 0);
    v.SetBoolean(true);
    user->PutEnvironmentVariable(String("flag"), v, 0);
    v.SetNumber(2.5f);
    user->PutEnvironmentVariable(String("score1"), v, 0);
    v.SetNumber(7.0f);
    user->PutEnvironmentVariable(String("level"), v, 0);
    ASSERT_TRUE(session.SaveEnvironment(user, String("env")));

    ASSERT_TRUE(session.LoadEnvironment(user, String("env")));
    EXPECT_STREQ(user->GetEnvironmentName().Chars(), "env");
    ASSERT_EQ(user->GetEnvironmentVariableCount(), 4u);
    EXPECT_STREQ(user->GetEnvironment().Get(String("name"))->GetStringText(), "x");
    EXPECT_TRUE(user->GetEnvironment().Get(String("flag"))->GetBoolean());
    EXPECT_FLOAT_EQ(user->GetEnvironment().Get(String("score1"))->GetNumber(), 2.5f);
    for (uint32_t i = 0; i < user->GetEnvironmentVariableCount(); ++i)
    {
        uint16_t status = 9;
        EXPECT_TRUE(user->GetEnvironmentVariableStatus(user->GetEnvironment().GetKeyAt(i), status));
        EXPECT_EQ(status, GamePlayer::kEnvironmentStatusReady);
    }

    // Saving one variable keeps the file's others.
    v.SetNumber(9.0f);
    user->PutEnvironmentVariable(String("level"), v, 0);
    // Only level is named here, yet the file must still hold four variables afterwards. The save
    // merges the one value into what is stored, and a plain overwrite would leave a count of one.
    ASSERT_TRUE(session.SaveEnvironmentVariable(user, String("env"), String("level")));
    ASSERT_TRUE(session.ReadEnvironmentFile(String("env")));
    EXPECT_EQ(session.GetScratchEnvironment().GetCount(), 4u);
    EXPECT_FLOAT_EQ(session.GetScratchEnvironment().Get(String("level"))->GetNumber(), 9.0f);

    // A pattern load: score1 found, level left out, score2 not found.
    user->ClearEnvironment();
    v.SetNumber(1.0f);
    user->PutEnvironmentVariable(String("score2"), v, 0);
    // The file holds name, flag, score1 and level, while the user now holds only score2. The
    // pattern brings in score1 as ready, skips level because it does not match, and marks score2
    // as not found because it matches but is missing from the file.
    ASSERT_TRUE(session.LoadEnvironmentVariable(user, String("env"), String("score*")));
    uint16_t status = 9;
    ASSERT_TRUE(user->GetEnvironmentVariableStatus(String("score1"), status));
    EXPECT_EQ(status, GamePlayer::kEnvironmentStatusReady);
    EXPECT_EQ(user->GetEnvironment().Get(String("level")), nullptr);
    ASSERT_TRUE(user->GetEnvironmentVariableStatus(String("score2"), status));
    EXPECT_EQ(status, GamePlayer::kEnvironmentStatusNotFound);

    // No variables: the file goes, and a load fails leaving the user empty.
    user->ClearEnvironment();
    ASSERT_TRUE(session.SaveEnvironment(user, String("env")));
    EXPECT_FALSE(FileUtils::FileExists(String(SavePath("env").c_str())));
    EXPECT_FALSE(session.LoadEnvironment(user, String("env")));
    EXPECT_EQ(user->GetEnvironmentVariableCount(), 0u);
    AIVariable::SetType(v, AIVariable::kTypeNil);
}

// Follows host events from posting, through the session's two buffers, into the game's queue and
// back out to the handler during a flush. The game and call sit outside the inner scope because
// both are still used after the session is destroyed.
TEST(ClientGameSessionTest, HostEventsReachTheQueueThroughBothBuffers)
{
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    HandlerCall call;
    {
        ClientGameSession session;
        session.AttachGame(game, String(""));
        // A flush delivers only for the current game (the attach's restart leaves none).
        Kernel::GetInstance().SetCurrentGame(game);
        ASSERT_TRUE(session.RegisterMessageHandler("M", "h", RecordHandler, reinterpret_cast<uintptr_t>(&call)));
        VekX::AIVariable arg;
        arg.SetNumber(1.0f);
        MessageManager& messages = game->GetMessageManager();

        // Toggle 0: the event goes into A; the next forward moves B (empty), the one after, A.
        ASSERT_EQ(session.GetHostEventToggle(), 0);
        session.PostUserEvent(1, "M", "h", 1, &arg);
        session.ForwardHostEvents();
        // An event does not reach the game on the first forward after it was posted; it takes the
        // second one. Code that posts and forwards once must not expect delivery yet.
        EXPECT_EQ(messages.GetQueue().GetSize(), 0u);
        session.ForwardHostEvents();
        EXPECT_NE(messages.GetQueue().GetSize(), 0u);

        // Toggle 0 again after two flips; an event posted while it is 1 goes into B.
        session.ForwardHostEvents();
        ASSERT_EQ(session.GetHostEventToggle(), 1);
        arg.SetNumber(2.0f);
        session.PostUserEvent(1, "M", "h", 1, &arg);
        EXPECT_NE(session.GetHostEventBuffer(true).GetSize(), 0u);
        session.ForwardHostEvents();
        EXPECT_EQ(session.GetHostEventBuffer(true).GetSize(), 0u);
        EXPECT_EQ(session.GetHostEventBuffer(false).GetSize(), 0u);

        // The flush offers both records to the session, which passes them to the handler and
        // leaves them for local delivery.
        call.described.clear();
        EXPECT_EQ(messages.Flush(), 1u);
        ASSERT_EQ(call.count, 1u);
        // The records carry 1.0 and 2.0 in the order they were posted. The recorder keeps only its
        // latest run, so 2.0 here shows that the second record was delivered last.
        EXPECT_EQ(call.described[0], "n" + std::to_string(2.0f));
        EXPECT_EQ(messages.GetQueue().GetSize(), 0u);
    }
    // The session is gone: the game's queue no longer calls it.
    Buffer stray;
    stray.Append(3, "\x01\x00\x11");
    game->GetMessageManager().CopyMessageTo(stray);
    EXPECT_EQ(game->GetMessageManager().Flush(), 1u);
    EXPECT_EQ(call.count, 1u);
    // The Kernel outlives this test, so its current game is cleared before the game is released;
    // otherwise the singleton would keep pointing at it.
    Kernel::GetInstance().SetCurrentGame(nullptr);
    game->Release();
}

namespace
{
// Turns an action's call arguments into one line, such as 'abc'|true|2.5|'x', so a whole list can
// be compared at once. Values are raw bytes: one for a boolean, four for a float, and
// zero-terminated text for a string. The float is copied out with memcpy because the buffer need
// not be aligned for it.
std::string DescribeCallArguments(const HUDAction& action)
{
    std::string out;
    for (uint32_t i = 0; i < action.GetCallArgumentCount(); ++i)
    {
        const HUDAction::CallArgument& a = action.GetCallArgument(i);
        const uint8_t* d = a.value.GetData();
        if (i) out += "|";
        if (a.type == HUDAction::kArgumentBoolean) out += d[0] ? "true" : "false";
        else if (a.type == HUDAction::kArgumentNumber)
        {
            float f;
            std::memcpy(&f, d, 4);
            char text[32];
            snprintf(text, sizeof text, "%g", f);
            out += text;
        }
        else if (a.type == HUDAction::kArgumentString) out += std::string("'") + reinterpret_cast<const char*>(d) + "'";
    }
    return out;
}
} // namespace

// Covers both queues of action calls: one takes separate arguments, the other a single
// comma-separated text. Each has its own run method and its own count.
TEST(ClientGameSessionTest, QueuedActionCallsTypeTheirArguments)
{
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    game->SetDefaultUserID(3);
    ClientGameSession session;
    // The attach restarts the game, which makes its local user.
    session.AttachGame(game, String(""));
    GamePlayer* user = game->GetLocalPlayer();
    ASSERT_NE(user, nullptr);
    HUDAction* action = user->GetHUDTree()->NewAction("go");
    ASSERT_NE(action, nullptr);

    LogCapture log;
    EXPECT_FALSE(session.QueueActionCall("", 0, nullptr, nullptr, nullptr, nullptr));
    // The name is looked up when the queue runs, not when the call is queued. An unknown action is
    // therefore accepted here, then logged and dropped at the run, without holding up the calls
    // behind it.
    ASSERT_TRUE(session.QueueActionCall("missing", 0, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(session.QueueActionCall("go", 4, "\"abc\"", "true", "2.5", "x"));
    ASSERT_TRUE(session.QueueActionCall("go", 0, nullptr, nullptr, nullptr, nullptr));
    session.RunQueuedActionCalls();
    EXPECT_TRUE(log.Contains("No Action found named missing"));
    EXPECT_TRUE(log.Contains("Lua call : go : \"abc\", true, 2.5, x "));
    EXPECT_EQ(DescribeCallArguments(*action), "'abc'|true|2.5|'x'");
    // The second call waits while the action runs, one warning per update.
    EXPECT_TRUE(log.Contains("Action go already running"));
    EXPECT_EQ(session.GetQueuedActionCallCount(), 1u);
    // The waiting call can start only once the action has stopped. It has no arguments, and the
    // count of zero below shows that a new call replaces the four left by the previous one.
    user->GetHUDTree()->StopAction(action, false);
    session.RunQueuedActionCalls();
    EXPECT_EQ(session.GetQueuedActionCallCount(), 0u);
    EXPECT_EQ(action->GetCallArgumentCount(), 0u);

    struct Case
    {
        int32_t count;
        const char* text;
        const char* arguments;
        const char* logged;
    };
    // The count caps how many pieces of the text are used: "1,2,3" with 2 gives 1 and 2, and 0
    // ignores the text. A count larger than the text supplies adds nothing, so "a" with 3 stays
    // one argument. An empty piece before a comma becomes an empty string.
    const Case cases[] = {
        {2, "1,2,3", "1|2", "Lua call : go(1, 2, ) "},
        {3, "a", "'a'", "Lua call : go(a) "},
        {2, ",true", "''|true", "Lua call : go(, true) "},
        {0, "ignored", "", "Lua call : go "},
    };
    for (const Case& c : cases)
    {
        user->GetHUDTree()->StopAction(action, false);
        log.Clear();
        ASSERT_TRUE(session.QueueActionCallText(String("go"), c.count, String(c.text)));
        session.RunQueuedActionCallTexts();
        EXPECT_EQ(DescribeCallArguments(*action), c.arguments) << c.text;
        EXPECT_TRUE(log.Contains(c.logged)) << c.text;
    }
    user->GetHUDTree()->StopAction(action, false);
    log.Clear();
    // Five arguments pass the queueing step and are refused only at the run, since the limit is
    // four. The call is then dropped, not kept for another try, and the action does not start.
    ASSERT_TRUE(session.QueueActionCallText(String("go"), 5, String("1,2,3,4,5")));
    session.RunQueuedActionCallTexts();
    EXPECT_TRUE(log.Contains("too much LUA arguments (max = 4)"));
    EXPECT_EQ(session.GetQueuedActionCallTextCount(), 0u);
    EXPECT_FALSE(action->IsRunning());

    session.AttachGame(nullptr, String(""));
    game->Release();
}

// Calls the game's own methods instead of the session's, which shows that attaching wires the
// game's save, load, delete and screenshot hooks to the session.
TEST_F(LocalSaveTest, TheGameReachesTheSessionThroughItsHooks)
{
    GamePlayer* user = game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(user, nullptr);
    AIVariable v;
    v.SetNumber(4.0f);
    user->PutEnvironmentVariable(String("lives"), v, 0);
    EXPECT_TRUE(game->SaveEnvironment(user, String("hooked")));
    EXPECT_TRUE(FileUtils::FileExists(String(SavePath("hooked").c_str())));
    EXPECT_TRUE(game->LoadEnvironment(user, String("hooked")));
    EXPECT_TRUE(game->DeleteEnvironment(user, String("hooked")));
    EXPECT_FALSE(FileUtils::FileExists(String(SavePath("hooked").c_str())));

    Buffer image;
    image.Append(3, "PNG");
    LogCapture log;
    // A screenshot is stored under the name as given, with no .dvs added and its bytes unchanged.
    // The name still has to pass the path check, so "../shot.png" fails below.
    EXPECT_TRUE(game->StoreScreenshot(0, String("shot.png"), image));
    EXPECT_EQ(dir.ReadFile("Saves/shot.png"), "PNG");
    EXPECT_TRUE(log.Contains("Write local GamePlayerFile " + dir.Path() + "/Saves/shot.png."));
    EXPECT_FALSE(game->StoreScreenshot(0, String("../shot.png"), image));

    // Detached by destruction: the game's callbacks no longer reach a session.
    {
        // The second session takes over the hooks of a game the fixture's session is still
        // attached to. Its destruction clears them and does not hand them back, so the save below
        // fails even though the first session still exists.
        ClientGameSession other;
        other.AttachGame(game, String(""));
    }
    EXPECT_FALSE(game->SaveEnvironment(user, String("hooked")));
    AIVariable::SetType(v, AIVariable::kTypeNil);
}

// Checks that remote users can be added, renumbered and removed without disturbing the local one.
// Adding an ID that is already known changes nothing, and renumbering to a taken ID leaves both
// users as they were.
TEST(ClientGameSessionTest, RemoteUsersComeAndGo)
{
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    ClientGameSession session;
    session.AddRemoteUser(9, 0); // no game yet: nothing
    // The attach restarts the game with its local user 0; the login renumbers it.
    session.AttachGame(game, String(""));
    ASSERT_TRUE(game->ChangeUserID(0, 1));
    GamePlayer* local = game->GetLocalPlayer();
    ASSERT_NE(local, nullptr);

    session.AddRemoteUser(9, 0);
    session.AddRemoteUser(1, 0); // known: stays local
    ASSERT_NE(game->GetPlayer(9), nullptr);
    EXPECT_TRUE(game->GetPlayer(9)->IsRemote());
    EXPECT_TRUE(local->IsLocal());
    EXPECT_EQ(game->GetRenderList().GetCount(), 1u);

    session.ChangeUserID(9, 1); // taken: refused
    EXPECT_NE(game->GetPlayer(9), nullptr);
    session.ChangeUserID(9, 12);
    EXPECT_EQ(game->GetPlayer(9), nullptr);
    ASSERT_NE(game->GetPlayer(12), nullptr);

    // Removal applies to remote users only. ID 1 belongs to the local user, so the call leaves it
    // in place, while the same call for 12 removes that user and leaves one in the game.
    session.RemoveUser(1); // local users stay
    EXPECT_EQ(game->GetPlayer(1), local);
    session.RemoveUser(12);
    EXPECT_EQ(game->GetPlayer(12), nullptr);
    EXPECT_EQ(game->GetUsers().GetCount(), 1u);
    session.AttachGame(nullptr, String(""));
    game->Release();
}
