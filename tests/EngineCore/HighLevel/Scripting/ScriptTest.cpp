/*
 * Checks how a Script turns a text file into a Lua chunk, writes its source back, collects words
 * from the chunk, and strips or parses source text. The fixture starts the kernel for each test
 * with a temporary folder as its data path, so a test writes a file, makes a script of the
 * matching name and loads it. Loading reads a .lub file, while saving writes a .lua file. Small
 * helpers turn engine strings, arrays and sets into standard types that compare and print easily.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <set>
#include <string>
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Texts of lub files are written by the test; the load compiles them.
class ScriptFiles : public ::testing::Test
{
protected:
    // The data path is set on a running kernel, so Init comes first. The path ends in a slash
    // because file names are appended to it.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
    }
    void TearDown() override { kernel.Shutdown(); }

    // The name decides which file is loaded or saved: "Bots/X" stands for
    // Bots/Resources/Scripts/X.lub. The caller owns the reference and must release it before the
    // kernel shuts down.
    Script* Make(const char* name)
    {
        Script* s = static_cast<Script*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeScript));
        if (s) s->SetName(String(name));
        return s;
    }
    void Write(const std::string& relative, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.File(relative)).parent_path());
        dir.WriteFile(relative, bytes);
    }
    // Uses the stored size, since a compiled chunk contains zero bytes that would cut a plain C
    // string short.
    static std::string Chunk(const Script& s)
    {
        return std::string(reinterpret_cast<const char*>(s.GetChunk().GetData()), s.GetChunk().GetSize());
    }

    Kernel& kernel = Kernel::GetInstance();
    TempDir dir;
};

// The copy into a std::set gives a sorted result without duplicates, so tests need not know the
// order in which the script's own set keeps its keys.
std::set<std::string> Tokens(const Script& s, uint32_t minLength = 3, uint32_t maxLength = 64)
{
    Script::TokenSet set;
    s.CollectTokens(minLength, maxLength, set);
    std::set<std::string> out;
    for (uint32_t i = 0; i < set.GetCount(); ++i) out.insert(set.GetKeyAt(i).Chars());
    return out;
}

std::string Stripped(const char* text, bool emptyStrings, bool dropLineBreaks)
{
    String out;
    Script::Strip(out, String(text), emptyStrings, dropLineBreaks);
    return out.Chars();
}
} // namespace

// Two scripts share a base name but live in different folders with different texts, so differing
// chunks show that the folder part of the name is respected.
TEST_F(ScriptFiles, LoadsTheLubFileOfItsNameAndCompilesIt)
{
    Write("Resources/Scripts/Enemy_Function_run.lub", "local t = object.getTranslation(x) my_var = 1");
    Write("Bots/Resources/Scripts/Enemy_Function_run.lub", "return 2");
    Script* plain = Make("Enemy_Function_run");
    Script* inFolder = Make("Bots/Enemy_Function_run");
    ASSERT_TRUE(plain && inFolder);
    EXPECT_EQ(plain->GetKind(), 5u);
    EXPECT_TRUE(plain->IsSaveable());
    ASSERT_TRUE(plain->Load());
    ASSERT_TRUE(inFolder->Load());
    // Each holds a Lua 5.1 chunk compiled under the script's name.
    EXPECT_EQ(Chunk(*plain).substr(0, 4), "\x1bLua");
    EXPECT_NE(Chunk(*plain).find("Enemy_Function_run"), std::string::npos);
    EXPECT_EQ(Chunk(*inFolder).substr(0, 4), "\x1bLua");
    EXPECT_NE(Chunk(*plain), Chunk(*inFolder));

    // Reload drops the source and reads the file again.
    plain->SetSource(String("-- edited"));
    Write("Resources/Scripts/Enemy_Function_run.lub", "return 3");
    ASSERT_TRUE(plain->Reload());
    EXPECT_TRUE(plain->GetSource().IsEmpty());
    EXPECT_EQ(Chunk(*plain).substr(0, 4), "\x1bLua");
    // The word stood in the first text only; finding it would mean that the old chunk survived the
    // reload.
    EXPECT_EQ(Chunk(*plain).find("getTranslation"), std::string::npos);
    plain->Release();
    inFolder->Release();
}

// Load returns true in all three cases, so its result does not tell a caller whether there is a
// chunk to run. A missing file and a binary one leave the chunk empty, while broken text is kept.
TEST_F(ScriptFiles, MissingBinaryAndBrokenFiles)
{
    Script* missing = Make("Nobody_Function_f");
    ASSERT_TRUE(missing->Load());
    EXPECT_EQ(missing->GetChunk().GetSize(), 0u);

    // A binary chunk is refused: Lua does not check bytecode.
    Write("Resources/Scripts/Bin_Function_f.lub", std::string("\x1bLuaQ\0\1\4", 8));
    Script* binary = Make("Bin_Function_f");
    LogCapture log;
    ASSERT_TRUE(binary->Load());
    EXPECT_EQ(binary->GetChunk().GetSize(), 0u);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, 'W');
    EXPECT_NE(log.Entries()[0].text.find("Bin_Function_f"), std::string::npos);

    // Text that does not compile is kept as it is: running it reports the error.
    Write("Resources/Scripts/Bad_Function_f.lub", "function (");
    Script* bad = Make("Bad_Function_f");
    ASSERT_TRUE(bad->Load());
    EXPECT_EQ(Chunk(*bad), "function (");
    // The kept text has no zero byte, and a word counts only when one ends it, so no tokens come
    // out.
    EXPECT_TRUE(Tokens(*bad).empty());
    missing->Release();
    binary->Release();
    bad->Release();
}

// In "a\rb\r\nc" the lone return after a gains a line feed, while the pair after b is left alone
// and does not gain a second one.
TEST_F(ScriptFiles, SaveEndsLoneCarriageReturnsWithLineFeeds)
{
    std::filesystem::create_directories(dir.File("Resources/Scripts"));
    Script* s = Make("Enemy_Function_save");
    s->SetSource(String("a\rb\r\nc"));
    ASSERT_TRUE(s->Save());
    EXPECT_EQ(dir.ReadFile("Resources/Scripts/Enemy_Function_save.lua"), "a\r\nb\r\nc");

    LogCapture log;
    Script* unnamed = Make("");
    EXPECT_FALSE(unnamed->Save());
    EXPECT_TRUE(log.Contains("Could not save script ''"));
    s->ClearFlags(Resource::kFlagSaveable);
    EXPECT_FALSE(s->Save());
    EXPECT_TRUE(log.Contains("Could not save script 'Enemy_Function_save'"));
    // A folder where the file should go: it cannot be opened.
    std::filesystem::create_directories(dir.File("Resources/Scripts/Blocked_Function_f.lua"));
    Script* blocked = Make("Blocked_Function_f");
    EXPECT_FALSE(blocked->Save());
    EXPECT_TRUE(log.Contains("Could not save script 'Blocked_Function_f'"));
    // The capture already holds the two earlier failures, so the entry is looked up by its exact
    // text and not by position.
    const LogCapture::Entry* entry = nullptr;
    for (const auto& e : log.Entries())
        if (e.text == "Could not save script 'Blocked_Function_f'") entry = &e;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->level, 'W');
    EXPECT_EQ(entry->channel, 3u);
    s->Release();
    unnamed->Release();
    blocked->Release();
}

TEST_F(ScriptFiles, CreationFailureIsReported)
{
    LogCapture log;
    Memory::FailNextAllocations(1);
    EXPECT_EQ(Script::CreateResource(), nullptr);
    // Failing allocations are switched off again before the log is examined, so that nothing after
    // this point is hit by them.
    Memory::FailNextAllocations(0);
    ASSERT_TRUE(log.Contains("Not enough memory to allocate script"));
    EXPECT_EQ(log.Entries()[0].level, 'E');
    EXPECT_EQ(log.Entries()[0].channel, 0u);
}

// The words come from the names and constants that Lua stores in the chunk. "x" is in there too
// but falls below the minimum length of 3.
TEST_F(ScriptFiles, TokensAreTheNamesOfTheCompiledChunk)
{
    Write("Resources/Scripts/M_Function_f.lub", "local t = object.getTranslation(x) my_var = 1");
    Script* s = Make("M_Function_f");
    ASSERT_TRUE(s->Load());
    const std::set<std::string> tokens = Tokens(*s);
    EXPECT_TRUE(tokens.count("object"));
    EXPECT_TRUE(tokens.count("getTranslation"));
    EXPECT_TRUE(tokens.count("myvar")); // the underscore is not a letter
    EXPECT_FALSE(tokens.count("x"));
    s->FreeChunk();
    EXPECT_TRUE(Tokens(*s).empty());
    s->Release();
}

// The chunk is filled with raw bytes here, with no compiling, so the word rules can be tested one
// at a time. Lengths are passed explicitly because the literals contain zero bytes. One literal is
// split after \xA9, as the hex escape would otherwise take the letters c and d as further digits.
TEST_F(ScriptFiles, TokensAreRunsBetweenZeroBytes)
{
    Script& s = *Make("Tokens");
    auto set = [&](const std::string& bytes) {
        // Append adds to the end, so the bytes of the previous case are dropped first.
        s.GetChunk().SetSize(0);
        s.GetChunk().Append(uint32_t(bytes.size()), bytes.data());
    };
    const std::string seventy(70, 'a');
    set(seventy + std::string(1, '\0'));
    // A run of 70 letters is cut to the maximum of 64, not thrown away.
    EXPECT_EQ(Tokens(s), std::set<std::string>{std::string(64, 'a')});
    // Bytes from 0x80 up are not letters; other bytes neither end nor join a run.
    set(std::string("ab\xC3\xA9" "cd\0", 7) + std::string("\xFF\xFE\0", 3) + std::string("x.y-z\0", 6));
    // The run made of \xFF\xFE has no letters and so adds no word, not even an empty one.
    EXPECT_EQ(Tokens(s), (std::set<std::string>{"abcd", "xyz"}));
    // No zero byte after the last run: it forms no word.
    set(std::string("first\0trailing", 14));
    EXPECT_EQ(Tokens(s), std::set<std::string>{"first"});
    set("");
    EXPECT_TRUE(Tokens(s).empty());
    set(std::string("ab\0abc\0", 7));
    // With both limits at 2, "abc" adds nothing new: cut to two letters it is "ab" again.
    EXPECT_EQ(Tokens(s, 2, 2), std::set<std::string>{"ab"});
    s.Release();
}

// Spaces go where a symbol separates the neighbours, but stay between two words, as in "local a".
// Text inside quotes is untouched unless strings are to be emptied.
TEST(ScriptStrip, KeepsWhatLuaNeeds)
{
    const char* source = "local  a  =  1  -- one\nb = \"x  y\"\n";
    EXPECT_EQ(Stripped(source, false, false), "local a=1\nb=\"x  y\"\n");
    EXPECT_EQ(Stripped(source, true, true), "local a=1b=\"\"");
    struct Case
    {
        // Some cases deserve care. A block comment spanning lines leaves one break, or a space
        // when breaks are dropped, so a and b never run together. The escaped quote in 'it\'s'
        // does not end the string, so all of it is emptied. A return and line feed pair becomes a
        // single line feed, while a lone return is kept unless breaks are dropped.
        const char* text;
        bool        emptyStrings, dropLineBreaks;
        const char* expected;
    } cases[] = {
        // The last character counts: a source ending in "end" keeps it.
        {"if x then y() end", false, false, "if x then y()end"},
        {"x", false, false, "x"},
        {"", false, false, ""},
        {"a --[[ one\r\ntwo ]] b", false, false, "a\nb"},
        {"a --[[ one\r\ntwo ]] b", false, true, "a b"},
        {"s = 'it\\'s'  -- q", true, false, "s=''"},
        {"a\r\nb\rc", false, false, "a\nb\rc"},
        {"a\r\nb\rc", false, true, "a b c"},
        {"f( a , b )", false, false, "f(a,b)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Stripped(c.text, c.emptyStrings, c.dropLineBreaks), c.expected) << c.text;
}

// HasEmptyBody gives two answers: the return value says whether a function was recognised, and the
// argument whether its body is empty. Comments and white space count as empty.
TEST_F(ScriptFiles, EmptyBodiesAndHeaders)
{
    Script& s = *Make("Headers");
    // Starts as true so that the check below shows the argument being set to false even when no
    // function is found.
    bool empty = true;
    EXPECT_FALSE(s.HasEmptyBody(empty));
    EXPECT_FALSE(empty);
    s.SetSource(String("function Enemy.f()\n-- nothing\nend\n"));
    EXPECT_TRUE(s.HasEmptyBody(empty));
    EXPECT_TRUE(empty);
    s.SetSource(String("function Enemy.f()\nx = 1\nend"));
    EXPECT_TRUE(s.HasEmptyBody(empty));
    EXPECT_FALSE(empty);
    s.SetSource(String("function Enemy.f()\n--[[ block ]]\n\tend"));
    EXPECT_TRUE(s.HasEmptyBody(empty));
    EXPECT_TRUE(empty);
    s.SetSource(String("x = 1"));
    EXPECT_FALSE(s.HasEmptyBody(empty));

    String name;
    s.SetSource(String("function Enemy.run(a)\nend"));
    EXPECT_TRUE(s.GetFunctionNameFromHeader(name));
    EXPECT_STREQ(name.Chars(), "run");
    EXPECT_TRUE(s.RenameModelInHeader(String("Boss")));
    EXPECT_STREQ(s.GetSource().Chars(), "function Boss.run(a)\nend");
    s.SetSource(String("function Enemy.run (a)"));
    EXPECT_TRUE(s.GetFunctionNameFromHeader(name));
    EXPECT_STREQ(name.Chars(), "run");
    // The name still holds "run" from the check above, so finding it empty shows that a failed
    // lookup clears the argument.
    for (const char* broken : {"Enemy.run(a)", "function run(a)", "function Enemy.run", ""})
    {
        s.SetSource(String(broken));
        EXPECT_FALSE(s.GetFunctionNameFromHeader(name)) << broken;
        EXPECT_TRUE(name.IsEmpty()) << broken;
        // Renaming is expected to fail only for texts that lack the dot or the word "function".
        // "function Enemy.run" has both and merely lacks the bracket, so nothing is asserted about
        // renaming it.
        if (std::string(broken).find('.') == std::string::npos || std::string(broken).find("function ") == std::string::npos)
        {
            EXPECT_FALSE(s.RenameModelInHeader(String("Boss"))) << broken;
        }
    }
    s.Release();
}
