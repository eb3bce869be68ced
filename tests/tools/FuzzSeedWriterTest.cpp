#include "BuildDirs.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace
{
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names of the files in folder that match pattern.
std::set<std::string> Names(const fs::path& folder, const std::regex& pattern)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, pattern)) names.insert(name);
    }
    return names;
}
}

// The committed corpus holds, for each target the writer serves, exactly the numbered seeds it
// writes now and with the same bytes: a format change that leaves the seeds behind fails here.
// Seeds under other names in those folders, and other targets' folders, are kept by hand.
TEST(FuzzSeedWriterTool, WritesTheCommittedNumberedSeeds)
{
    TempDir     dir;
    std::string command = std::string(VEK_BINARY_DIR) + "/FuzzSeedWriter '" + dir.File("corpus") + "' >/dev/null 2>&1";
    int         status  = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const fs::path   written   = dir.File("corpus");
    const fs::path   committed = fs::path(VEK_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    const std::regex numbered("seed-[0-9]+");
    std::set<std::string> targets;
    for (const fs::directory_entry& folder : fs::directory_iterator(written))
    {
        const std::string target = folder.path().filename().string();
        SCOPED_TRACE(target);
        targets.insert(target);
        const std::set<std::string> names = Names(folder.path(), std::regex(".*"));
        ASSERT_TRUE(fs::is_directory(committed / target));
        EXPECT_EQ(Names(committed / target, numbered), names);
        for (const std::string& name : names)
        {
            SCOPED_TRACE(name);
            const std::string made = ReadAll(folder.path() / name);
            EXPECT_FALSE(made.empty());
            const std::string kept = ReadAll(committed / target / name);
            // Not EXPECT_EQ on the bytes: binary seeds would print as pages of escapes.
            EXPECT_TRUE(made == kept) << "written " << made.size() << " bytes, committed " << kept.size();
        }
    }
    // A writer that wrote nothing would pass the loop above.
    EXPECT_TRUE(targets.count("LocalSaveFuzz") && targets.count("SceneFileFuzz"));
}
