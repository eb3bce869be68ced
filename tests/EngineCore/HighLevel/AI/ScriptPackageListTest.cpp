#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"

namespace
{
const std::vector<std::string> kListOrder = {
    "ai", "animation", "application", "camera", "collider", "cache", "debug", "dynamics", "group",
    "hashtable", "hud", "input", "light", "log", "math", "mesh", "microphone", "music", "navigation",
    "network", "object", "pixelmap", "projector", "scene", "sensor", "server", "session", "sfx",
    "shape", "sound", "string", "system", "table", "user", "video", "xml"};
}

TEST(ScriptPackageList, HoldsTheThirtySixPackagesInTheirFixedOrder)
{
    ScriptPackageList list;
    ASSERT_EQ(list.GetCount(), ScriptPackageList::kPackageCount);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        const ScriptPackage* p = list.GetPackageAt(i);
        names.push_back(p->GetName());
        EXPECT_STREQ(p->GetInfo(), "") << p->GetName();
    }
    EXPECT_EQ(names, kListOrder);

    // Present descriptors are refused and leave the count; the list owns none of them.
    EXPECT_FALSE(list.AddUnique(list.GetAt(5)));
    EXPECT_EQ(list.GetCount(), 36u);
    int other = 0;
    EXPECT_TRUE(list.AddUnique(&other));
    EXPECT_FALSE(list.AddUnique(&other));
    EXPECT_EQ(list.GetCount(), 37u);
}

TEST(ScriptPackageList, DescriptorsAreBuiltBeforeMainInAlphabeticalOrder)
{
    // Built alphabetically (cache before camera), while the list puts camera and collider first.
    std::vector<std::string> built;
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i) built.push_back(ScriptPackage::GetConstructedAt(i)->GetName());
    std::vector<std::string> alphabetical = kListOrder;
    std::sort(alphabetical.begin() + 1, alphabetical.end());
    EXPECT_EQ(built, alphabetical);
    EXPECT_EQ(ScriptPackage::GetConstructedAt(36), nullptr);

    // Each list made by the kernel points at the same singletons.
    ScriptPackageList a, b;
    for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(a.GetAt(i), b.GetAt(i));
}
