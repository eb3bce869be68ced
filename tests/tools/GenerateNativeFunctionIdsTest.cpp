#include "BuildDirs.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/TempDir.h"

// The generator of the native function table and the script package records, run on a copy of
// its inputs laid out as in the checkout, so that what it writes lands in the copy.
namespace
{
namespace fs = std::filesystem;

const char* const kGenerated[] = {
    "src/EngineCore/Kernel/NativeFunctionIds.h",
    "src/EngineCore/HighLevel/AI/API/NativeAPIBindings.h",
};

std::string Read(const fs::path& path)
{
    std::ifstream      in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class GeneratorCopy
{
public:
    GeneratorCopy()
    {
        const fs::path source(VEK_SOURCE_DIR);
        fs::create_directories(Root() / "tools");
        fs::copy_file(source / "tools/GenerateNativeFunctionIds.py", Root() / "tools/GenerateNativeFunctionIds.py");
        fs::copy(source / "tools/data", Root() / "tools/data", fs::copy_options::recursive);
        fs::create_directories(Root() / "src/EngineCore/Kernel");
        fs::create_directories(Root() / "src/EngineCore/HighLevel/AI/API");
    }
    fs::path Root() const { return fs::path(m_dir.Path()); }

    // Runs the generator; its exit status, and what it printed in `output`.
    int Run(std::string& output) const
    {
        const std::string command = "python3 '" + (Root() / "tools/GenerateNativeFunctionIds.py").string() + "' 2>&1";
        FILE*             pipe    = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    TempDir m_dir;
};
} // namespace

TEST(GenerateNativeFunctionIdsTool, WritesWhatTheCheckoutHolds)
{
    GeneratorCopy copy;
    std::string   output;
    ASSERT_EQ(copy.Run(output), 0) << output;
    // The generated sources in the checkout are what their inputs give today.
    const fs::path source(VEK_SOURCE_DIR);
    for (const char* name : kGenerated) EXPECT_EQ(Read(copy.Root() / name), Read(source / name)) << name;
    size_t packages = 0;
    for (const auto& entry : fs::directory_iterator(copy.Root() / "src/EngineCore/HighLevel/AI/API"))
    {
        const fs::path name = entry.path().filename();
        if (name.string().find("Records.h") == std::string::npos) continue;
        ++packages;
        EXPECT_EQ(Read(entry.path()), Read(source / "src/EngineCore/HighLevel/AI/API" / name)) << name;
    }
    EXPECT_GT(packages, 0u);
}

TEST(GenerateNativeFunctionIdsTool, RefusesAnEntryThatNamesNoOperation)
{
    // A script may call every entry a package describes: a record or a native-only function
    // whose operation is "-" has no code to run, and the generator names it instead of writing
    // a function that answers nothing.
    struct Case
    {
        const char* file;
        const char* marker; // the line to change, as it starts
        const char* expected;
        const char* records; // the package's generated file, never written
    } cases[] = {
        {"math.txt", "function clamp |", "record math.clamp names no operation", "AIScriptAPI_MathRecords.h"},
        {"cache.txt", "native cache.getFileContent |", "native-only function cache.getFileContent names no operation",
         "AIScriptAPI_CacheRecords.h"},
    };
    for (const Case& c : cases)
    {
        GeneratorCopy  copy;
        const fs::path records = copy.Root() / "tools/data/ScriptPackages" / c.file;
        std::string    text    = Read(records);
        const size_t   line    = text.find(std::string("\n") + c.marker);
        ASSERT_NE(line, std::string::npos) << c.file;
        const size_t end = text.find('\n', line + 1);
        // The operation is the last field of the line.
        const size_t bar = text.rfind('|', end);
        text.replace(bar, end - bar, "| -");
        std::ofstream(records, std::ios::binary) << text;

        std::string output;
        EXPECT_NE(copy.Run(output), 0) << c.file;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(copy.Root() / "src/EngineCore/HighLevel/AI/API" / c.records)) << c.records;
    }
}
