/*
 * Checks that games can be written to .gam files and read back, that files of other versions are
 * read by their own layout, and that damaged files are refused with a warning. Most input is
 * assembled with the Bytes builder, whose chained calls follow the order of the file; LoadFrom
 * stores the bytes under a temporary data path and loads a new game from them. The fixture first
 * saves the AI models and object models that the games name, since loading a game fetches them
 * from their files. Further tests cover the factory that shares loaded games by name, and the
 * models and resources a game keeps loaded on demand.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Little-endian bytes of a hand-made game file.
struct Bytes
{
    // What has been appended so far. It may contain zero bytes, so its size counts and not a
    // terminator.
    std::string b;
    // Like the other builders, it changes this object and returns it for chaining. Copy a Bytes
    // first when the same beginning is needed again.
    Bytes& u8(uint8_t v)
    {
        b.push_back(char(v));
        return *this;
    }
    // Shifting by 0, 8, 16 and 24 puts the lowest byte first whatever the machine's own order: 258
    // becomes 02 01 00 00.
    Bytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
        return *this;
    }
    // A text is its length in four bytes and then its characters, with no terminator: "ab" takes
    // six bytes and an empty text four.
    Bytes& str(const std::string& s)
    {
        u32(uint32_t(s.size()));
        b += s;
        return *this;
    }
    // A section starts with the byte length of its content, which lets a reader step over whatever
    // it does not understand. An empty section is four zero bytes.
    Bytes& section(const Bytes& content)
    {
        u32(uint32_t(content.b.size()));
        b += content.b;
        return *this;
    }
    // The tag is stored as a text with its own length, so the usual header takes 4 + 3 + 1 = 8
    // bytes. Passing another tag makes a file with a bad magic number.
    Bytes& header(uint8_t version, const char* tag = "NcX") { return str(tag).u8(version); }
};

// The option section of a current file with every stored option 0.
Bytes NoOptions()
{
    // Fifteen values of four bytes make 60, or 64 once section() has put the length in front.
    Bytes options;
    for (int i = 0; i < 15; ++i) options.u32(0);
    return options;
}

// Converts to standard strings so that whole lists can be compared at once, order included.
std::vector<std::string> Names(const Array<String>& names)
{
    std::vector<std::string> out;
    for (const String& n : names) out.push_back(n.Chars());
    return out;
}

// The names of the game's user AI models, in order.
std::vector<std::string> AIModelNames(const Game* game)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < game->GetAIModelCount(); ++i) out.push_back(game->GetAIModelAt(i)->GetName().Chars());
    return out;
}

// A missing model gives an empty name, so a comparison fails with readable text instead of
// following a null pointer.
std::string ModelName(const ObjectModel* model) { return model ? model->GetName().Chars() : ""; }

// A started kernel whose data path is a fresh folder with a Games/ folder in it, and the
// AI model and object model files that the games below name.
class GameFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        // Set before the models below are saved, because their files are written under this path.
        kernel.SetDataPath(String(dir.Path().c_str()));
        std::filesystem::create_directories(dir.File("Games"));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        std::filesystem::create_directories(dir.File("Models"));
        // The models are released once saved and remain as files, so a later fetch has to read
        // them and the reference counts in the tests start from that fetch.
        for (const char* name : {"Main", "Hud", "Brain", "A", "B"})
        {
            Resource* model = kernel.GetResourceFactory()->CreateResource(kResourceTypeAIModel);
            ASSERT_NE(model, nullptr);
            model->SetName(String(name));
            EXPECT_TRUE(model->Save()) << name;
            model->Release();
        }
        for (const char* name : {"Camera", "Hero", "Eye"})
        {
            // The same for object models, which are made and saved through their own factory and
            // go to the Models folder.
            ObjectModel* model = kernel.GetObjectModelFactory()->NewModel(0);
            ASSERT_NE(model, nullptr);
            model->SetName(String(name));
            EXPECT_TRUE(model->SaveFile()) << name;
            model->Release();
        }
    }

    // The AI model of that name from its file, with one reference for the caller.
    AIModel* FetchAIModel(const char* name)
    {
        return static_cast<AIModel*>(kernel.GetResourceFactory()->GetResource(kResourceTypeAIModel, String(name)));
    }
    // A test may leave no game behind or clear the pointer itself. When there is one, it is
    // released before the kernel shuts down.
    void TearDown() override
    {
        if (game) game->Release();
        kernel.Shutdown();
    }

    // A new game of that name loaded from the bytes; the game stays in `game`.
    bool LoadFrom(const std::string& bytes, const char* name = "Demo")
    {
        dir.WriteFile(std::string("Games/") + name + ".gam", bytes);
        // The game of the previous call goes first, so a test can load many files in turn without
        // releasing anything itself.
        if (game) game->Release();
        game = VEK_NEW(Game, kMemoryTagNone);
        // The name decides which file Load opens: "Demo" leads to Games/Demo.gam, the file just
        // written. The game is kept in the member even when loading fails.
        game->SetName(String(name));
        return game->Load();
    }

    Kernel& kernel = Kernel::GetInstance();
    TempDir dir;
    Game*   game = nullptr;
};
}

TEST_F(GameFileTest, SaveWritesTheCurrentFormatAndLoadReadsItBack)
{
    game = VEK_NEW(Game, kMemoryTagNone);
    game->SetName(String("Demo"));
    // 258 is 0x0102, so its two low bytes differ and a wrong byte order would show up in the saved
    // file.
    game->SetPresetIdentifier(258);
    game->SetInformationText(String("ab"));
    game->SetInformationByte(1);
    // Kind 1 is written as the tag "NcP", which is checked in the first bytes below and must also
    // be accepted when the file is loaded.
    game->SetFileTagKind(1);
    for (const char* name : {"Main", "Hud"})
    {
        AIModel* model = FetchAIModel(name);
        ASSERT_NE(model, nullptr);
        game->AddAIModel(model);
        // The game holds its own reference from here on, so the one obtained by the fetch is given
        // back.
        model->Release();
    }
    ObjectModel* camera = kernel.GetObjectModelFactory()->GetModel(String("Camera"));
    ASSERT_NE(camera, nullptr);
    game->SetUserCameraModel(camera);
    camera->Release();
    game->AddSceneReference(String("Level1"), 0x10);
    game->AddSceneReference(String("Entered"), 3); // made at run time: not saved
    // The same name under two kinds makes two references: kind and name together identify a
    // resource.
    game->AddResourceReference(12, String("Click"));
    game->AddResourceReference(1, String("Click"));
    game->AddModelReference(String("Crate"));
    game->AddNativePluginReference(String("Physics"));
    // Two single bytes followed by two words. The words have four different bytes each, so swapped
    // or shifted bytes would not go unnoticed.
    game->AddEntryRecord({7, 8, 0x01020304, 0xA0B0C0D0});
    game->SetOption(Game::kOptionViewportRotation, 2, false);
    game->SetOption(Game::kOptionTexturesMipmapBias, 0x3F000000, false);
    // Changing the game marks it as modified and a successful save clears the mark; loading must
    // leave it clear too.
    EXPECT_TRUE(game->IsModified());
    ASSERT_TRUE(game->Save());
    EXPECT_FALSE(game->IsModified());

    // The header and the information block open the file.
    std::string bytes = dir.ReadFile("Games/Demo.gam");
    // Tag length 3 and tag, version 17, identifier 258 as 02 01 00 00, text length 2, "ab" and the
    // information byte: 4 + 3 + 1 + 4 + 4 + 2 + 1 = 19 bytes.
    const unsigned char start[] = {3, 0, 0, 0, 'N', 'c', 'P', 17, 0x02, 0x01, 0, 0, 2, 0, 0, 0, 'a', 'b', 1};
    ASSERT_GE(bytes.size(), sizeof(start));
    EXPECT_EQ(std::memcmp(bytes.data(), start, sizeof(start)), 0);

    LogCapture log;
    ASSERT_TRUE(LoadFrom(bytes));
    EXPECT_TRUE(log.ContainsSubstring("Loaded game 'Demo' in "));
    EXPECT_FALSE(game->IsModified());
    EXPECT_EQ(game->GetPresetIdentifier(), 258u);
    EXPECT_STREQ(game->GetInformationText().Chars(), "ab");
    EXPECT_EQ(game->GetInformationByte(), 1);
    EXPECT_EQ(game->GetFileTagKind(), 1);
    EXPECT_EQ(AIModelNames(game), std::vector<std::string>({"Main", "Hud"}));
    // No main model was set, so the file carries an empty name for it, and that loads as null
    // without disturbing the camera model after it.
    EXPECT_EQ(game->GetUserMainObjectModel(), nullptr);
    EXPECT_EQ(ModelName(game->GetUserCameraModel()), "Camera");
    // Two scenes were added, but the one with flags 3 was left out of the file.
    ASSERT_EQ(game->GetSceneReferences().GetCount(), 1u);
    EXPECT_STREQ(game->GetSceneReferences().GetValueAt(0).scene->GetName().Chars(), "Level1");
    EXPECT_EQ(game->GetSceneReferences().GetValueAt(0).flags, 0x10u);
    ASSERT_EQ(game->GetResourceReferences().GetCount(), 2u);
    EXPECT_EQ(game->GetResourceReferences()[0].kind, 12);
    EXPECT_EQ(game->GetResourceReferences()[1].kind, 1);
    EXPECT_EQ(Names(game->GetModelReferences()), std::vector<std::string>({"Crate"}));
    EXPECT_EQ(Names(game->GetNativePluginReferences()), std::vector<std::string>({"Physics"}));
    ASSERT_EQ(game->GetEntryRecords().GetCount(), 1u);
    EXPECT_EQ(game->GetEntryRecords()[0].secondByte, 8);
    EXPECT_EQ(game->GetEntryRecords()[0].secondWord, 0xA0B0C0D0u);
    EXPECT_EQ(game->GetOption(Game::kOptionViewportRotation), 2u);
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesMipmapBias), 0x3F000000u);

    // Saved again unchanged, the file is the same byte for byte.
    ASSERT_TRUE(game->Save());
    EXPECT_EQ(dir.ReadFile("Games/Demo.gam"), bytes);
}

TEST_F(GameFileTest, OlderAndNewerVersionsFollowTheirLayout)
{
    // Version 3: one AI model name and an ignored text, the user models, scenes without flags.
    Bytes v3;
    // After the ignored text come the main model and the camera model, here without a name, then
    // the number of scenes and the scene's name. The file ends there.
    v3.header(3).str("Brain").str("ignored").str("Hero").str("").u32(1).str("Start");
    ASSERT_TRUE(LoadFrom(v3.b));
    EXPECT_EQ(AIModelNames(game), std::vector<std::string>({"Brain"}));
    EXPECT_EQ(ModelName(game->GetUserMainObjectModel()), "Hero");
    ASSERT_EQ(game->GetSceneReferences().GetCount(), 1u);
    EXPECT_EQ(game->GetSceneReferences().GetValueAt(0).flags, 0u);
    // This version has no identifier in the file, so the value a new game starts with remains.
    EXPECT_EQ(game->GetPresetIdentifier(), 0u);

    // Version 9: a count of AI models, still no scene flags, and the first sections.
    Bytes env;
    // One variable: its name, a type byte of 1 for a number, and the number's four bytes, all zero
    // for 0.0.
    env.u32(1).str("score").u8(1).u32(0);
    Bytes v9;
    // Two AI models, both user models empty, one scene without flags, one resource of kind 3, one
    // object model, then the environment and the empty section. Nothing follows, as this version
    // has no option section yet.
    v9.header(9).u32(2).str("A").str("B").str("").str("").u32(1).str("S").u32(1).u8(3).str("M").u32(1).str("Crate")
        .section(env).section(Bytes());
    ASSERT_TRUE(LoadFrom(v9.b));
    EXPECT_EQ(AIModelNames(game), std::vector<std::string>({"A", "B"}));
    EXPECT_EQ(game->GetSceneReferences().GetValueAt(0).flags, 0u);
    EXPECT_EQ(game->GetResourceReferences()[0].kind, 3);
    EXPECT_EQ(Names(game->GetModelReferences()), std::vector<std::string>({"Crate"}));
    ASSERT_EQ(game->GetEnvironmentVariableCount(), 1u);
    EXPECT_STREQ(game->GetEnvironmentVariableNameAt(0).Chars(), "score");
    EXPECT_EQ(game->GetEnvironmentVariableAt(0)->GetNumber(), 0.0f);
    EXPECT_EQ(game->GetEnvironmentVariableAt(0)->GetType(), AIVariable::kTypeNumber);

    // Version 13: 13 option values, the information block after the empty section.
    Bytes options13;
    // The values at positions 0 and 5 are read back below as the texture quality of 2 and the
    // viewport rotation of 1; the other positions are 0.
    for (uint32_t i = 0; i < 13; ++i) options13.u32(i == 0 ? 2 : i == 5 ? 1 : 0);
    Bytes v13;
    // No AI models or user models, scene "S" with flags 5, no resources or object models, and an
    // environment section that holds a count of 0. The identifier 77, the text and the byte come
    // last here, while version 17 has them straight after the header.
    v13.header(13).u32(0).str("").str("").u32(1).str("S").u32(5).u32(0).u32(0).section(Bytes().u32(0)).section(options13)
        .section(Bytes()).u32(77).str("info").u8(9);
    ASSERT_TRUE(LoadFrom(v13.b));
    EXPECT_EQ(game->GetPresetIdentifier(), 77u);
    EXPECT_STREQ(game->GetInformationText().Chars(), "info");
    EXPECT_EQ(game->GetInformationByte(), 9);
    EXPECT_EQ(game->GetSceneReferences().GetValueAt(0).flags, 5u);
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesQuality), 2u);
    EXPECT_EQ(game->GetOption(Game::kOptionViewportRotation), 1u);
    // Option 24 keeps its default; 23 holds what option 1's preset gave it.
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesMipmapBias), 0u);
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesAnisotropyLevel), 4u);

    // Version 15: plug-ins after the information block, still behind the empty section; a name
    // listed twice is kept once.
    Bytes v15;
    // The last section lists three plug-ins, P1, P2 and P1. The identifier is 15 here, the same as
    // the version, but read from its own place behind the empty section.
    v15.header(15).u32(0).str("").str("").u32(0).u32(0).u32(0).section(Bytes().u32(0)).section(NoOptions()).section(Bytes())
        .u32(15).str("").u8(0).section(Bytes().u32(3).str("P1").str("P2").str("P1"));
    ASSERT_TRUE(LoadFrom(v15.b));
    EXPECT_EQ(game->GetPresetIdentifier(), 15u);
    EXPECT_EQ(Names(game->GetNativePluginReferences()), std::vector<std::string>({"P1", "P2"}));
    EXPECT_EQ(game->GetEntryRecords().GetCount(), 0u);
}

TEST_F(GameFileTest, NewerVersionWarnsAndSkipsWhatItDoesNotKnow)
{
    // Fifteen known values, with position 5 set to 3, and then a sixteenth. The section's length
    // covers the extra value, so the reader can go on at the right place after it.
    Bytes options;
    for (uint32_t i = 0; i < 15; ++i) options.u32(i == 5 ? 3 : 0);
    options.u32(0xDEADBEEF); // a newer writer's extra option
    // One entry record takes 1 + 1 + 4 + 4 = 10 bytes. The text after it is unknown content inside
    // the section and must be passed over.
    Bytes entries;
    entries.u32(1).u8(1).u8(2).u32(3).u32(4).str("more");
    Bytes v18;
    // From version 17 on the identifier, text and byte come right after the header. The section
    // holding 42 is the normally empty one, whose content is ignored.
    v18.header(18).u32(5).str("").u8(0).u32(0).str("").str("").u32(0).u32(0).u32(0).section(Bytes().u32(0)).section(options)
        .section(Bytes().u32(42)).section(Bytes().u32(0)).section(entries);
    LogCapture log;
    ASSERT_TRUE(LoadFrom(v18.b));
    // A newer version is worth a warning but no refusal, since the known parts can still be read.
    EXPECT_TRUE(log.ContainsSubstring("which has been saved in a more recent format..."));
    EXPECT_EQ(game->GetPresetIdentifier(), 5u);
    EXPECT_EQ(game->GetOption(Game::kOptionViewportRotation), 3u);
    ASSERT_EQ(game->GetEntryRecords().GetCount(), 1u);
    EXPECT_EQ(game->GetEntryRecords()[0].secondWord, 4u);

    // A file that ends where its last sections would begin loads without them.
    Bytes v17;
    // Stops after the environment section, leaving out the options, the empty section, the
    // plug-ins and the entries.
    v17.header(17).u32(6).str("").u8(0).u32(0).str("").str("").u32(0).u32(0).u32(0).section(Bytes().u32(0));
    ASSERT_TRUE(LoadFrom(v17.b));
    EXPECT_EQ(game->GetPresetIdentifier(), 6u);
}

TEST_F(GameFileTest, EmptyNamesAreDroppedWithTheirWarning)
{
    Bytes v17;
    // Each list has an entry without a name: the first of two AI models, the first of two scenes,
    // and the sole resource, object model and plug-in.
    v17.header(17).u32(0).str("").u8(0).u32(2).str("").str("Main").str("").str("").u32(2).str("").u32(0).str("S").u32(0)
        .u32(1).u8(1).str("").u32(1).str("").section(Bytes().u32(0)).section(NoOptions()).section(Bytes())
        .section(Bytes().u32(1).str("")).section(Bytes().u32(0));
    LogCapture log;
    // The load succeeds: an empty name costs its own entry, while "Main" and scene "S" after the
    // empty ones are still read.
    ASSERT_TRUE(LoadFrom(v17.b));
    EXPECT_EQ(AIModelNames(game), std::vector<std::string>({"Main"}));
    EXPECT_EQ(game->GetSceneReferences().GetCount(), 1u);
    EXPECT_EQ(game->GetResourceReferences().GetCount(), 0u);
    EXPECT_EQ(game->GetModelReferences().GetCount(), 0u);
    EXPECT_EQ(game->GetNativePluginReferences().GetCount(), 0u);
    EXPECT_TRUE(log.Contains("Invalid Scene reference, discarding it"));
    EXPECT_TRUE(log.Contains("Invalid native plugin reference, discarding it"));
    // Counted by hand because a plain search would be content with one; the level and the channel
    // have to match as well.
    int fileReferenceWarnings = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == "Invalid file reference, discarding it" && e.level == 'W' && e.channel == 3) ++fileReferenceWarnings;
    EXPECT_EQ(fileReferenceWarnings, 2);
}

TEST_F(GameFileTest, UnreadableFilesAreRefusedWithTheirWarning)
{
    std::string path = dir.File("Games/Demo.gam");
    // A valid header with identifier 1, an empty text and byte 0. Whatever a case appends to a
    // copy of it begins at the number of AI models.
    Bytes       goodStart;
    goodStart.header(17).u32(1).str("").u8(0);
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string warning;
    };
    // The damage moves from the tag through the lists to the last section. A scene takes at least
    // 8 bytes, so 0x40000000 of them need 0x200000000, whose low 32 bits are 0: a size kept in 32
    // bits would seem to fit. In "name past its section" a name of 6 bytes is announced as its
    // section ends, and further bytes follow in the file, so the section's end has to be checked
    // and not the file's.
    const Case cases[] = {
        {"bad tag", Bytes().header(17, "NcZ").b, "Trying to load game file '" + path + "' with a bad magic number"},
        {"long tag", Bytes().str("NcXX").u8(17).b, "Trying to load game file '" + path + "' with a bad magic number"},
        {"empty", std::string(), "Trying to load game file '" + path + "' with a bad magic number"},
        {"huge AI model count", Bytes(goodStart).u32(0xFFFFFFFFu).b, "Trying to load corrupted game file '" + path + "'"},
        {"huge scene count", Bytes(goodStart).u32(0).str("").str("").u32(0x40000000u).b, "Trying to load corrupted game file '" + path + "'"},
        {"name past the end", Bytes(goodStart).u32(1).u32(1000).b, "Trying to load corrupted game file '" + path + "'"},
        {"truncated block", Bytes(goodStart).u32(0).str("").b, "Trying to load corrupted game file '" + path + "'"},
        {"section past the end", Bytes(goodStart).u32(0).str("").str("").u32(0).u32(0).u32(0).u32(100).u32(0).b,
         "Trying to load corrupted game file '" + path + "'"},
        {"short option section", Bytes(goodStart).u32(0).str("").str("").u32(0).u32(0).u32(0).section(Bytes().u32(0))
             .section(Bytes().u32(1)).section(Bytes()).b,
         "Trying to load corrupted game file '" + path + "'"},
        {"name past its section", Bytes(goodStart).u32(0).str("").str("").u32(0).u32(0).u32(0).section(Bytes().u32(0))
             .section(NoOptions())
             .section(Bytes()).section(Bytes().u32(1).u32(6)).str("xxxxxx").b,
         "Trying to load corrupted game file '" + path + "'"},
        {"huge entry count", Bytes(goodStart).u32(0).str("").str("").u32(0).u32(0).u32(0).section(Bytes().u32(0))
             .section(NoOptions())
             .section(Bytes()).section(Bytes().u32(0)).section(Bytes().u32(0x20000000u)).b,
         "Trying to load corrupted game file '" + path + "'"},
    };
    // Taken beforehand because the kernel's count keeps running; the difference is what matters.
    uint32_t errors = kernel.GetDataErrorCount();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_FALSE(LoadFrom(c.bytes));
        EXPECT_TRUE(log.Contains(c.warning));
    }
    // Eleven files are refused, but the three with a bad magic number are not counted as data
    // errors, which leaves the eight corrupted ones.
    EXPECT_EQ(kernel.GetDataErrorCount() - errors, 8u);

    LogCapture log;
    std::filesystem::remove(path);
    // This is still the game of the last case, reused now that its file has been removed.
    game->SetName(String("Demo"));
    EXPECT_FALSE(game->Load());
    EXPECT_TRUE(log.Contains("Cannot open " + path));
    // Without a name there is no file to open, so both loading and saving are refused, each with
    // its own message.
    game->SetName(String());
    EXPECT_FALSE(game->Load());
    EXPECT_FALSE(game->Save());
    EXPECT_TRUE(log.Contains("Trying to load a game file an empty file name"));
    EXPECT_TRUE(log.Contains("Trying to save a Game file an empty file name"));
}

TEST_F(GameFileTest, FactoryListsEachGameOnceWhileItLives)
{
    GameFactory* factory = kernel.GetGameFactory();
    ASSERT_NE(factory, nullptr);
    {
        // Writes the file and goes away without having been in the factory, so the lookup below
        // really has to load the game.
        Game* writer = VEK_NEW(Game, kMemoryTagNone);
        writer->SetName(String("Demo"));
        writer->SetPresetIdentifier(99);
        ASSERT_TRUE(writer->Save());
        writer->Release();
    }

    LogCapture log;
    Game* first = factory->GetGame(String("Demo"));
    ASSERT_NE(first, nullptr);
    Game* second = factory->GetGame(String("Demo"));
    EXPECT_EQ(second, first);
    // One reference for each of the two lookups. The factory's list adds none of its own, which is
    // why the game can end while it is still listed.
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(first->GetPresetIdentifier(), 99u);
    EXPECT_FALSE(first->IsModified());
    // The second lookup must find the living game instead of reading the file again, so the
    // loading message may appear a single time.
    int loads = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == "Loading game 'Demo'") ++loads;
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(factory->GetGames().GetCount(), 1u);

    second->Release();
    first->Release();
    // The last release destroys the game and takes it off the list.
    EXPECT_EQ(factory->GetGames().GetCount(), 0u);
    // Gone from the list, the game is loaded anew.
    log.Clear();
    Game* again = factory->GetGame(String("Demo"));
    ASSERT_NE(again, nullptr);
    // The log was emptied after the first load, so this message has to come from the new one.
    EXPECT_TRUE(log.Contains("Loading game 'Demo'"));
    again->Release();

    // A game that cannot be loaded is destroyed and never listed.
    EXPECT_EQ(factory->GetGame(String("Missing")), nullptr);
    EXPECT_EQ(factory->GetGames().GetCount(), 0u);
}

TEST_F(GameFileTest, AnEmptyGameIsTheSmallestCurrentFile)
{
    game = VEK_NEW(Game, kMemoryTagNone);
    game->SetName(String("Demo"));
    // Kind 3 is written as the tag "NcX". It is as long as "NcP", so the choice does not affect
    // the size.
    game->SetFileTagKind(3);
    ASSERT_TRUE(game->Save());
    const std::string empty = dir.ReadFile("Games/Demo.gam");
    // Header 8, information 9, AI models 4, user models 8, scenes, resources and models 4 each,
    // environment 8, options 64, empty section 4, plug-ins 8, entries 8.
    EXPECT_EQ(empty.size(), 133u);

    // The header and information block of identifier 258, text "ab" and byte 1, tag "NcX".
    game->SetPresetIdentifier(258);
    game->SetInformationText(String("ab"));
    game->SetInformationByte(1);
    ASSERT_TRUE(game->Save());
    const std::string bytes = dir.ReadFile("Games/Demo.gam");
    const unsigned char start[] = {0x03, 0x00, 0x00, 0x00, 0x4E, 0x63, 0x58, 0x11, 0x02, 0x01, 0x00,
                                   0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62, 0x01};
    // The text "ab" is what makes the file two bytes longer; the identifier and the byte have a
    // fixed size.
    ASSERT_EQ(bytes.size(), 133u + 2);
    EXPECT_EQ(std::memcmp(bytes.data(), start, sizeof(start)), 0);
    // The start is 19 bytes here and 17 in the file with an empty text. Skipping both leaves the
    // remaining 116 bytes, which must be the same.
    EXPECT_EQ(bytes.substr(sizeof(start)), empty.substr(sizeof(start) - 2));
}

TEST_F(GameFileTest, NamedModelsAreFetchedAndMissingOnesDropped)
{
    // The test holds one reference to these three models throughout, so the loaded games can be
    // compared by pointer and their references counted.
    AIModel*     brain  = FetchAIModel("Brain");
    ObjectModel* eye    = kernel.GetObjectModelFactory()->GetModel(String("Eye"));
    ObjectModel* hero   = kernel.GetObjectModelFactory()->GetModel(String("Hero"));
    ASSERT_NE(brain, nullptr);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(hero, nullptr);
    struct Case
    {
        const char*              mainModel;
        std::vector<std::string> aiModels;
        ObjectModel*             main;
        // Set where a main model really is loaded; a name that leads nowhere does not count as use
        // of the feature.
        bool                     deprecatedWarning;
    };
    const Case cases[] = {
        {"", {"Brain"}, nullptr, false},    // camera only
        {"Ghost", {"Brain"}, nullptr, false}, // a main model that cannot be loaded
        {"Hero", {"Brain"}, hero, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mainModel);
        Bytes v17;
        // Two AI models are named, but "Nowhere" has no file and is dropped, so "Brain" ends up at
        // index 0. The camera model is "Eye" in each case.
        v17.header(17).u32(0).str("").u8(0).u32(2).str("Nowhere").str("Brain").str(c.mainModel).str("Eye").u32(0).u32(0).u32(0)
            .section(Bytes().u32(0)).section(NoOptions()).section(Bytes()).section(Bytes().u32(0)).section(Bytes().u32(0));
        LogCapture log;
        ASSERT_TRUE(LoadFrom(v17.b));
        EXPECT_EQ(AIModelNames(game), c.aiModels);
        EXPECT_EQ(game->GetAIModelAt(0), brain);
        EXPECT_EQ(game->GetUserCameraModel(), eye);
        EXPECT_EQ(game->GetUserMainObjectModel(), c.main);
        // The game's own reference and the test's; the fetched ones were given back.
        EXPECT_EQ(brain->GetRefCount(), 2u);
        EXPECT_EQ(eye->GetRefCount(), 2u);
        // The hero gains a second reference in the case that names it as main model, and keeps the
        // test's single one otherwise.
        EXPECT_EQ(hero->GetRefCount(), c.main ? 2u : 1u);
        int gameWarnings = 0, deprecated = 0;
        for (const LogCapture::Entry& e : log.Entries())
        {
            // Other levels are passed over, so the two counters deal with warnings alone.
            if (e.level != 'W') continue;
            if (e.text == "Detected use of a user main object model : this is a deprecated feature, please recreate your game" &&
                e.channel == 3)
                ++deprecated;
            // The resource factory may say the file is missing; the game itself says nothing.
            else if (e.text.find("discarding") != std::string::npos || e.text.find("game") != std::string::npos)
            {
                ++gameWarnings;
                ADD_FAILURE() << e.text;
            }
        }
        EXPECT_EQ(deprecated, c.deprecatedWarning ? 1 : 0);
        EXPECT_EQ(gameWarnings, 0);
        // Gives back the game's references before the next case counts them. The pointer is
        // cleared because LoadFrom and TearDown release whatever it still refers to.
        game->Release();
        game = nullptr;
    }
    // With the last game gone the test's own references are left, so loading and releasing has
    // neither kept nor lost one.
    EXPECT_EQ(brain->GetRefCount(), 1u);
    EXPECT_EQ(eye->GetRefCount(), 1u);
    EXPECT_EQ(hero->GetRefCount(), 1u);
    brain->Release();
    eye->Release();
    hero->Release();
}

TEST_F(GameFileTest, VersionsEightAndTenFollowTheTable)
{
    struct Case
    {
        uint8_t     version;
        std::string bytes;
        // Expected after loading: 0 for version 8, which does not store flags, and 9 for version
        // 10, which does.
        uint32_t    sceneFlags;
        uint32_t    environmentCount;
    };
    // Version 8: counted AI models, no scene flags, no environment or option section; the
    // empty section is the last part. A model named twice is listed once.
    Bytes v8;
    // "Crate" is listed twice and must come out once. The section at the end holds a value, and
    // its content has to be ignored.
    v8.header(8).u32(2).str("A").str("B").str("Hero").str("Eye").u32(1).str("S").u32(1).u8(2).str("Box").u32(2).str("Crate").str("Crate")
        .section(Bytes().u32(0xDEAD));
    // Version 10: scene flags and the environment section, still no information block and no
    // option section.
    Bytes v10;
    // The 9 after "S" is the scene's flags, which version 8 lacks. The environment section has one
    // variable "lives" of type 1, a number with the bits 0x40400000.
    v10.header(10).u32(2).str("A").str("B").str("Hero").str("Eye").u32(1).str("S").u32(9).u32(1).u8(2).str("Box").u32(2)
        .str("Crate").str("Crate").section(Bytes().u32(1).str("lives").u8(1).u32(0x40400000)).section(Bytes());
    const Case cases[] = {{8, v8.b, 0, 0}, {10, v10.b, 9, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.version));
        ASSERT_TRUE(LoadFrom(c.bytes));
        EXPECT_EQ(AIModelNames(game), std::vector<std::string>({"A", "B"}));
        EXPECT_EQ(ModelName(game->GetUserMainObjectModel()), "Hero");
        EXPECT_EQ(ModelName(game->GetUserCameraModel()), "Eye");
        ASSERT_EQ(game->GetSceneReferences().GetCount(), 1u);
        EXPECT_EQ(game->GetSceneReferences().GetValueAt(0).flags, c.sceneFlags);
        ASSERT_EQ(game->GetResourceReferences().GetCount(), 1u);
        EXPECT_STREQ(game->GetResourceReferences()[0].name.Chars(), "Box");
        EXPECT_EQ(Names(game->GetModelReferences()), std::vector<std::string>({"Crate"}));
        EXPECT_EQ(game->GetPresetIdentifier(), 0u);
        ASSERT_EQ(game->GetEnvironmentVariableCount(), c.environmentCount);
        if (c.environmentCount)
        {
            // 0x40400000 are the bits of 3.0 as a 32-bit float: an exponent of 1 and a fraction of
            // 1.5, so 1.5 * 2.
            EXPECT_EQ(game->GetEnvironmentVariableAt(0)->GetNumber(), 3.0f);
        }
        // Options keep what a new game starts with.
        EXPECT_EQ(game->GetOption(Game::kOptionDynamicShadowsBufferSize), 1024u);
        EXPECT_EQ(game->GetNativePluginReferences().GetCount(), 0u);
        EXPECT_EQ(game->GetEntryRecords().GetCount(), 0u);
    }
}

TEST_F(GameFileTest, TheDefaultEnvironmentRoundTrips)
{
    game = VEK_NEW(Game, kMemoryTagNone);
    game->SetName(String("Demo"));
    // Saving first clears the modified mark, so the check after the first variable is added shows
    // that adding sets it.
    ASSERT_TRUE(game->Save());
    EXPECT_EQ(game->GetEnvironmentVariableCount(), 0u);
    // An index past the end gives null for the value and an empty text for the name, here with no
    // variables at all.
    EXPECT_EQ(game->GetEnvironmentVariableAt(0), nullptr);
    EXPECT_TRUE(game->GetEnvironmentVariableNameAt(0).IsEmpty());

    AIVariable* score = game->AddEnvironmentVariable(String("score"));
    ASSERT_NE(score, nullptr);
    EXPECT_TRUE(score->IsNil());
    EXPECT_TRUE(game->IsModified());
    score->SetNumber(12.5f);
    // Adding a name that exists returns the variable already there, with its value untouched,
    // instead of making a second one.
    EXPECT_EQ(game->AddEnvironmentVariable(String("score")), score);
    AIVariable* items = game->AddEnvironmentVariable(String("items"));
    ASSERT_NE(items, nullptr);
    AIVariable::SetType(*items, AIVariable::kTypeTable);
    ASSERT_NE(items->GetTable(), nullptr);
    // Used for both elements. The table takes a copy on Add, so turning this one into a boolean
    // leaves the stored "sword" as it is.
    AIVariable element;
    element.SetString("sword");
    items->GetTable()->Add(element);
    element.SetBoolean(true);
    items->GetTable()->Add(element);
    AIVariable::SetType(element, AIVariable::kTypeNil);
    ASSERT_TRUE(game->Save());
    const std::string bytes = dir.ReadFile("Games/Demo.gam");

    ASSERT_TRUE(LoadFrom(bytes));
    // In table order: the names' order (shorter first, then by their bytes).
    ASSERT_EQ(game->GetEnvironmentVariableCount(), 2u);
    // "items" and "score" are equally long, so their bytes decide and "items" comes first,
    // although it was added second.
    EXPECT_STREQ(game->GetEnvironmentVariableNameAt(1).Chars(), "score");
    EXPECT_EQ(game->GetEnvironmentVariableAt(1)->GetNumber(), 12.5f);
    EXPECT_STREQ(game->GetEnvironmentVariableNameAt(0).Chars(), "items");
    const AIVariable::Table* loaded = game->GetEnvironmentVariableAt(0)->GetTable();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetCount(), 2u);
    EXPECT_STREQ((*loaded)[0].GetStringText(), "sword");
    EXPECT_TRUE((*loaded)[1].GetBoolean());
    EXPECT_FALSE(game->IsModified());
    ASSERT_TRUE(game->Save());
    EXPECT_EQ(dir.ReadFile("Games/Demo.gam"), bytes);

    // A count larger than the section can hold is damage; a value cut short by its section
    // end is damage too.
    Bytes head;
    // Ends just before the environment section, so a copy can be given a different one in each
    // check below.
    head.header(17).u32(0).str("").u8(0).u32(0).str("").str("").u32(0).u32(0).u32(0);
    // The section has 4 + 5 + 1 = 10 bytes, far too few for the 1000 variables it announces.
    EXPECT_FALSE(LoadFrom(Bytes(head).section(Bytes().u32(1000).str("a").u8(0)).b));
    // The value asks for 50 more bytes when its section is already over. The option section behind
    // it supplies 64, so the file's end would not reveal the damage.
    EXPECT_FALSE(LoadFrom(Bytes(head).section(Bytes().u32(1).str("a").u8(2).u32(50)).section(NoOptions()).b));
    // An empty section holds no variables.
    ASSERT_TRUE(LoadFrom(Bytes(head).section(Bytes()).section(NoOptions()).b));
    EXPECT_EQ(game->GetEnvironmentVariableCount(), 0u);
}

TEST_F(GameFileTest, AnEnvironmentLoadsInTheSameTimeWhateverTheOrderOfItsNames)
{
    // 20,000 numbers named in ascending and in descending order, then the name e00005 again:
    // the same table comes out in the same time within a constant, and a name read twice
    // keeps the last value read.
    auto file = [](bool descending) {
        // Gives the float's bit pattern, which is how a number is stored in the file; a plain
        // conversion would store 3.0 as the integer 3.
        auto number = [](float value) {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            return bits;
        };
        Bytes variables;
        // The 20,000 different names plus the repeated one at the end.
        variables.u32(20001);
        for (uint32_t k = 0; k < 20000; ++k)
        {
            // Filled up with zeros to five digits, as in e00007, so that the order of the names is
            // also the order of the numbers and the variable at index i holds the value i. In the
            // descending file e19999 comes first.
            const std::string n = std::to_string(descending ? 19999 - k : k);
            variables.str("e" + std::string(5 - n.size(), '0') + n).u8(1).u32(number(float(descending ? 19999 - k : k)));
        }
        // A repeated name at the very end, which replaces the 5 read earlier under it.
        variables.str("e00005").u8(1).u32(number(-1.0f));
        Bytes head;
        head.header(17).u32(0).str("").u8(0).u32(0).str("").str("").u32(0).u32(0).u32(0);
        // The file stops after the options, which this version accepts, so the time measured is
        // mostly that of the variables.
        return head.section(variables).section(NoOptions()).b;
    };
    std::string seen[2];
    double      seconds[2];
    for (int descending = 0; descending < 2; ++descending)
    {
        const std::string bytes = file(descending != 0);
        // A failed assertion leaves just the lambda, and the test goes on with the checks below.
        seconds[descending] = CostRatio::Seconds([&] { ASSERT_TRUE(LoadFrom(bytes)); });
        seen[descending] = std::to_string(game->GetEnvironmentVariableCount());
        // Samples 21 variables, from index 0 to 19940, into a text that can be compared between
        // the two runs. Index 5 is not among them and is checked separately.
        for (uint32_t i = 0; i < game->GetEnvironmentVariableCount(); i += 997)
            seen[descending] += std::string(" ") + game->GetEnvironmentVariableNameAt(i).Chars() + "=" +
                                std::to_string(int(game->GetEnvironmentVariableAt(i)->GetNumber()));
        EXPECT_EQ(game->GetEnvironmentVariableAt(5)->GetNumber(), -1.0f);
        EXPECT_FALSE(game->IsModified());
    }
    EXPECT_EQ(seen[1], seen[0]);
    // Guards against two runs that agree on a wrong table: 20,000 variables with the repeated name
    // counted once, the first being 0, and the cut falling inside the next sample, e00997.
    EXPECT_EQ(seen[0].substr(0, 20), "20000 e00000=0 e0099");
    EXPECT_TRUE(CostRatio::Check("environments of 20,000 names", seconds[0], seconds[1], 1.0));
}

TEST_F(GameFileTest, FactoryDumpListsNamesAndReferenceCounts)
{
    GameFactory* factory = kernel.GetGameFactory();
    Game*        named   = VEK_NEW(Game, kMemoryTagNone);
    named->SetName(String("Demo"));
    // A second reference, so the dump has to show 2 for this game and 1 for the other.
    named->AddRef();
    Game* unnamed = VEK_NEW(Game, kMemoryTagNone);
    ASSERT_TRUE(factory->AddGame(named));
    ASSERT_TRUE(factory->AddGame(unnamed));
    // A game already on the list is refused, so it cannot appear twice in the dump.
    EXPECT_FALSE(factory->AddGame(named));

    LogCapture log;
    factory->Dump();
    std::vector<std::string> lines;
    for (const LogCapture::Entry& e : log.Entries())
    {
        EXPECT_EQ(e.channel, 0u) << e.text;
        lines.push_back(e.text);
    }
    // The counts in brackets are 2 and 1, so being added to the factory has not taken a reference.
    // A game without a name is shown as 'Unknown', and the games appear in the order they were
    // added.
    EXPECT_EQ(lines, std::vector<std::string>({"========================", "Dumping Game Factory :", "========================",
                                               "Games (2) :", "    -> 'Demo' (2)", "    -> 'Unknown' (1)",
                                               "========================"}));
    // One release for the reference it was created with and one for the extra reference; after the
    // unnamed game has gone too, the list is empty.
    named->Release();
    named->Release();
    unnamed->Release();
    EXPECT_EQ(factory->GetGames().GetCount(), 0u);
}

TEST_F(GameFileTest, ModelsAndResourcesKeptLoadedByName)
{
    game = VEK_NEW(Game, kMemoryTagNone);
    ASSERT_TRUE(game->AddModelReference(String("Hero")));
    ASSERT_TRUE(game->AddResourceReference(kResourceTypeAIModel, String("Brain")));
    EXPECT_TRUE(game->IsModelReferenced(String("Hero")));
    EXPECT_FALSE(game->IsModelReferenced(String("Eye")));
    EXPECT_TRUE(game->IsResourceReferenced(kResourceTypeAIModel, String("Brain")));
    // The name matches but the type does not, so this is a different resource.
    EXPECT_FALSE(game->IsResourceReferenced(kResourceTypeTexture, String("Brain")));

    // Kept once however often it is forced; names that load nothing keep nothing.
    game->ForceModelToStayLoaded(String("Hero"), true);
    game->ForceModelToStayLoaded(String("Hero"), true);
    game->ForceModelToStayLoaded(String("Nobody"), true);
    // Letting go of a model that is not being kept changes nothing.
    game->ForceModelToStayLoaded(String("Eye"), false);
    ASSERT_EQ(game->GetKeptModels().GetCount(), 1u);
    ObjectModel* hero = kernel.GetObjectModelFactory()->GetModel(String("Hero"));
    ASSERT_EQ(game->GetKeptModels()[0], hero);
    // Includes the game's reference and the one just fetched. Later checks compare against this
    // figure instead of a fixed number.
    const uint32_t heroRefs = hero->GetRefCount();

    game->ForceResourceToStayLoaded(kResourceTypeAIModel, String("Brain"), true);
    game->ForceResourceToStayLoaded(kResourceTypeAIModel, String("Brain"), true);
    // The type is part of the match here too, so the AI model called "Brain" stays kept.
    game->ForceResourceToStayLoaded(kResourceTypeTexture, String("Brain"), false);
    ASSERT_EQ(game->GetKeptResources().GetCount(), 1u);
    AIModel* brain = FetchAIModel("Brain");
    ASSERT_EQ(game->GetKeptResources()[0], brain);
    const uint32_t brainRefs = brain->GetRefCount();

    // One call undoes both earlier ones: the model was kept once, so its count falls by exactly
    // one and the list is empty.
    game->ForceResourceToStayLoaded(kResourceTypeAIModel, String("Brain"), false);
    EXPECT_TRUE(game->GetKeptResources().IsEmpty());
    EXPECT_EQ(brain->GetRefCount(), brainRefs - 1);

    // A start begins with a reset, which lets every kept model and resource go.
    game->ForceResourceToStayLoaded(kResourceTypeAIModel, String("Brain"), true);
    ASSERT_TRUE(game->Start());
    EXPECT_TRUE(game->GetKeptModels().IsEmpty());
    EXPECT_TRUE(game->GetKeptResources().IsEmpty());
    // Compared with the counts taken while both were kept. "Brain" was let go and then kept again
    // just before the start, so it had returned to its earlier count and also falls by one.
    EXPECT_EQ(hero->GetRefCount(), heroRefs - 1);
    EXPECT_EQ(brain->GetRefCount(), brainRefs - 1);
    game->Stop();
    hero->Release();
    brain->Release();
}
