/*
 * Packs a small game folder with the built PakWriter and reads the result back through the
 * engine's own PakFile. The reading test goes through each pack version from 6 down to 2, then the
 * default version. The refusal test tells bad usage, status 2, from folders or outputs that cannot
 * be used, status 1.
 */
#include "BuildDirs.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/TempDir.h"

namespace
{
int RunPakWriter(const std::string& arguments)
{
    std::string command = std::string(VEK_BINARY_DIR) + "/PakWriter " + arguments + " >/dev/null 2>&1";
    int         status  = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not open gives "<missing>", so it cannot be confused with an empty file, which
// gives an empty string.
std::string Read(PakFile& pack, const char* path)
{
    Buffer   out;
    uint32_t size = 0;
    if (!pack.OpenFile(String(path), &out, size, 0, 0)) return "<missing>";
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
}

// Three files in nested folders, one of them empty and one of 50000 equal bytes. The entry counts
// of 3 below depend on this set, and the single .gam file is what lets the pack name its game.
void MakeGameFolder(const TempDir& dir)
{
    std::filesystem::create_directories(dir.File("game/Games"));
    std::filesystem::create_directories(dir.File("game/Resources/Textures"));
    dir.WriteFile("game/Games/Demo.gam", "the game");
    dir.WriteFile("game/Resources/Textures/Wall.tga", std::string(50000, 'w'));
    dir.WriteFile("game/Empty.txt", "");
}
}

TEST(PakWriterTool, PacksAFolderThatTheReaderOpens)
{
    TempDir dir;
    MakeGameFolder(dir);
    for (int version : {6, 5, 4, 3, 2})
    {
        SCOPED_TRACE(version);
        // Each version gets its own output beside the game folder, so no pack becomes input for
        // the next round.
        std::string out = dir.File("game" + std::to_string(version) + ".dvk");
        ASSERT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + out + "' --version " + std::to_string(version)), 0);
        PakFile pack;
        String  gameName("Games/");
        ASSERT_TRUE(pack.Open(String(out.c_str()), false, &gameName, String("gam"), 0, nullptr, false));
        pack.SetEnabled(true);
        EXPECT_EQ(pack.GetVersion(), version);
        EXPECT_EQ(std::string(gameName.Chars()), "Demo");
        // Folders add no entries: only the three files count.
        EXPECT_EQ(pack.GetEntryCount(), 3u);
        EXPECT_EQ(Read(pack, "Games/Demo.gam"), "the game");
        EXPECT_EQ(Read(pack, "Resources/Textures/Wall.tga"), std::string(50000, 'w'));
        EXPECT_EQ(Read(pack, "Empty.txt"), "");
        EXPECT_TRUE(pack.Validate(String(out.c_str()), false, 0, true));
    }
    // Version 6 when none is asked for; a pack written inside the folder is not packed into itself.
    std::string inside = dir.File("game/self.dvk");
    ASSERT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + inside + "'"), 0);
    // The second run starts with self.dvk already in the folder. Were it packed too, the count
    // below would be 4.
    ASSERT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + inside + "'"), 0);
    PakFile pack;
    ASSERT_TRUE(pack.Open(String(inside.c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    EXPECT_EQ(pack.GetVersion(), 6);
    EXPECT_EQ(pack.GetEntryCount(), 3u);
}

TEST(PakWriterTool, RefusesBadArgumentsAndAmbiguousFolders)
{
    TempDir dir;
    MakeGameFolder(dir);
    std::string out = dir.File("out.dvk");
    EXPECT_EQ(RunPakWriter(""), 2);
    EXPECT_EQ(RunPakWriter("'" + dir.File("game") + "'"), 2);
    // Version 7 is just above the highest one the first test writes.
    EXPECT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + out + "' --version 7"), 2);
    EXPECT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + out + "' --version"), 2);
    EXPECT_EQ(RunPakWriter("'" + dir.File("missing") + "' '" + out + "'"), 1);
    // The writer does not create missing parent folders for its output.
    EXPECT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + dir.File("no/such/dir/out.dvk") + "'"), 1);

    // With two .gam files under Games there is no single game to name, so the folder is refused.
    dir.WriteFile("game/Games/Second.gam", "another game");
    EXPECT_EQ(RunPakWriter("'" + dir.File("game") + "' '" + out + "'"), 1);
    // Checked last, this also shows that the refused runs above that named this output left
    // nothing there.
    EXPECT_FALSE(std::filesystem::exists(out));
}
