/*
 * Runs the built GameWriter through the shell and judges it by exit status and by the .gam file it
 * leaves in a temporary folder. The first test then takes those bytes through a pack and the
 * kernel's file manager to the game factory, so writer and loader are checked against each other.
 * The second covers the argument rules and the limits of the identifier.
 */
#include "BuildDirs.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/TestPack.h"
#include "support/TempDir.h"

namespace
{
// The shell parses the arguments as they stand, so callers put single quotes around paths. A
// program that cannot be found gives the shell's 127, and an abnormal end gives -1, so neither
// passes for the 0, 1 or 2 expected below.
int RunGameWriter(const std::string& arguments)
{
    std::string command = std::string(VEK_BINARY_DIR) + "/GameWriter " + arguments + " >/dev/null 2>&1";
    int         status  = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}

TEST(GameWriterTool, WritesAGameThatThePlayerLoadsFromAPack)
{
    TempDir dir;
    ASSERT_EQ(RunGameWriter("'" + dir.File("demo") + "' Demo --identifier 258"), 0);
    std::string bytes = dir.ReadFile("demo/Games/Demo.gam");
    // The header of the current format, then the identifier and an empty information text.
    const unsigned char start[] = {3, 0, 0, 0, 'N', 'c', 'X', 17, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0};
    // The size is asserted first because memcmp reads all 17 bytes of start. Identifier 258 is
    // 0x0102, stored low byte first as 02 01 00 00.
    ASSERT_GE(bytes.size(), sizeof(start));
    EXPECT_EQ(std::memcmp(bytes.data(), start, sizeof(start)), 0);

    // Packed by the project's pack writer and mounted, the game comes from the pack alone.
    ASSERT_TRUE(WriteTestPack(dir.File("demo.dvk"), {{"Games/Demo.gam", bytes}}));
    std::filesystem::remove_all(dir.File("demo"));
    Kernel& kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel.Init(1));
    kernel.SetDataPath(String(dir.Path().c_str()));
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    // Open takes the folder prefix in this string and replaces it with the name of the game found
    // there: "Games/" goes in, "Demo" comes out.
    String   gameName("Games/");
    ASSERT_TRUE(pack->Open(String(dir.File("demo.dvk").c_str()), false, &gameName, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    EXPECT_STREQ(gameName.Chars(), "Demo");
    kernel.GetFileManager()->AddPakFile(pack);

    Game* game = kernel.GetGameFactory()->GetGame(String("Demo"));
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->GetPresetIdentifier(), 258u);
    EXPECT_STREQ(game->GetName().Chars(), "Demo");
    EXPECT_EQ(game->GetFileTagKind(), 3);
    EXPECT_EQ(game->GetAIModelCount(), 0u);
    EXPECT_EQ(game->GetSceneReferences().GetCount(), 0u);
    // The reference is given back while the kernel is still up.
    game->Release();
    kernel.Shutdown();

    // Without an identifier the game has none.
    ASSERT_EQ(RunGameWriter("'" + dir.File("plain") + "' Plain"), 0);
    // The identifier's four bytes follow the eight header bytes, hence offset 8.
    EXPECT_EQ(dir.ReadFile("plain/Games/Plain.gam").substr(8, 4), std::string(4, '\0'));
}

TEST(GameWriterTool, RefusesBadArguments)
{
    TempDir dir;
    std::string folder = "'" + dir.File("out") + "'";
    EXPECT_EQ(RunGameWriter(""), 2);
    EXPECT_EQ(RunGameWriter(folder), 2);
    EXPECT_EQ(RunGameWriter(folder + " Demo extra"), 2);
    EXPECT_EQ(RunGameWriter(folder + " Demo --identifier"), 2);
    EXPECT_EQ(RunGameWriter(folder + " Demo --identifier -1"), 2);
    // 4294967296 is 2^32, one more than 32 bits hold; the largest accepted value, 4294967295, is
    // tried at the end.
    EXPECT_EQ(RunGameWriter(folder + " Demo --identifier 4294967296"), 2);
    EXPECT_EQ(RunGameWriter(folder + " Demo --identifier 12x"), 2);
    EXPECT_EQ(RunGameWriter(folder + " Demo --name x"), 2);
    EXPECT_EQ(RunGameWriter(folder + " ../Demo"), 2);
    EXPECT_EQ(RunGameWriter(folder + " ''"), 2);
    // This has to come before the successful run below, which creates the folder.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
    // A folder that cannot be made.
    dir.WriteFile("file", "x");
    // Status 1 means the work failed, 2 that the arguments were refused.
    EXPECT_EQ(RunGameWriter("'" + dir.File("file") + "' Demo"), 1);
    EXPECT_EQ(RunGameWriter(folder + " Demo --identifier 4294967295"), 0);
    EXPECT_EQ(dir.ReadFile("out/Games/Demo.gam").substr(8, 4), std::string(4, '\xFF'));
}
