/*
 * Tests the cursor resource against a running kernel and a temporary data directory: loading fails
 * even with a matching file present, while saving leaves an empty file when the path is usable. A
 * fixture starts the kernel before each test, points it at the temporary directory and shuts it
 * down afterwards. Outcomes are judged by return values, by the files on disk and by the log
 * entries a LogCapture gathered.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
class HUDCursorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kernel is one shared instance, so Init here and Shutdown in TearDown must stay
        // paired, or one test's state would reach the next.
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/Cursors"));
    }
    void TearDown() override { kernel.Shutdown(); }
    bool Logged(const LogCapture& log, char level, uint32_t channel, const std::string& text) const
    {
        for (const LogCapture::Entry& e : log.Entries())
            if (e.level == level && e.channel == channel && e.text == text) return true;
        return false;
    }
    Kernel& kernel = Kernel::GetInstance();
    TempDir dir;
};
} // namespace

TEST_F(HUDCursorTest, NoCursorEverLoads)
{
    // The file is there and its name matches, so the null result below cannot be blamed on a
    // missing file.
    std::ofstream(dir.File("Resources/Cursors/arrow.cur")) << "anything";
    ResourceFactory* factory = kernel.GetResourceFactory();
    LogCapture       log;
    EXPECT_EQ(factory->GetResource(kResourceTypeCursor, String("arrow")), nullptr);
    EXPECT_TRUE(Logged(log, 'W', 3, "Could not load resource 'arrow'"));
    EXPECT_EQ(factory->FindResource(kResourceTypeCursor, String("arrow")), nullptr);

    Resource* cursor = factory->CreateResource(kResourceTypeCursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetKind(), uint32_t(kResourceTypeCursor));
    cursor->SetName(String("arrow"));
    EXPECT_FALSE(cursor->Load());
    cursor->Release();

    Memory::FailNextAllocations(1);
    EXPECT_EQ(HUDCursor::Create(), nullptr);
    // Clears the forced failure even if Create made no allocation to use it up, so it cannot hit
    // later code.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(Logged(log, 'E', 0, "Not enough memory to allocate HUDCursor"));
}

TEST_F(HUDCursorTest, SaveWritesAnEmptyFileInTheCursorFolder)
{
    const std::string path = dir.File("Resources/Cursors/arrow.cur");
    // Old content gives the size check its meaning: zero bytes afterwards shows that Save
    // truncated the file.
    std::ofstream(path) << "previous content";
    Resource* cursor = HUDCursor::Create();
    ASSERT_NE(cursor, nullptr);
    cursor->SetName(String("arrow"));
    EXPECT_TRUE(cursor->Save());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    // A name leading out of the data directory saves nothing.
    LogCapture log;
    cursor->SetName(String("../../escape"));
    EXPECT_FALSE(cursor->Save());
    EXPECT_TRUE(Logged(log, 'W', 3, "Counld not save HUDCursor '../../escape'"));
    // Two levels up from Resources/Cursors is the temporary directory itself, so an escaped file
    // would appear under this path.
    EXPECT_FALSE(std::filesystem::exists(dir.File("escape.cur")));
    // A folder that cannot be written.
    cursor->SetName(String("missing/arrow"));
    EXPECT_FALSE(cursor->Save());
    EXPECT_TRUE(Logged(log, 'W', 3, "Counld not save HUDCursor '" + dir.Path() + "/Resources/Cursors/missing/arrow.cur'"));
    cursor->Release();
}

namespace
{
// A resource of a kind the factory does not know: its paths are built as a cursor's are.
class StrangeKindResource : public Resource
{
public:
    StrangeKindResource() : Resource(99) {}
    VEK_REFCOUNTED_RELEASE(StrangeKindResource)
};
} // namespace

TEST_F(HUDCursorTest, AKindOutsideTheTableIsWarnedAboutForEachLookup)
{
    StrangeKindResource* r = VEK_NEW(StrangeKindResource, kMemoryTagNone);
    ASSERT_NE(r, nullptr);
    r->SetName(String("arrow"));
    LogCapture log;
    r->GetSavePath();
    uint32_t warnings = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.level == 'W' && e.channel == 0 && e.text == "Unknown resource type") ++warnings;
    // One GetSavePath call must warn twice, as building the path takes two lookups by kind.
    EXPECT_EQ(warnings, 2u);
    r->Release();
}
