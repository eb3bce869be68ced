/*
 * Checks how an animation bank maps indices to shared clips, by writing small bank and clip files,
 * loading them and comparing contents, saved bytes and reference counts. Clips come from the
 * resource factory by name, so two banks can hold the same clip, and a release shows when the
 * factory no longer finds it. Banks and clips obtained by a test carry a reference that the test
 * must give back, or the later "no longer loaded" checks would fail.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "AnimResourceFixture.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"

namespace
{
// Serves both as input for a bank file and as the expected contents after loading.
typedef std::vector<std::pair<uint32_t, std::string>> BankEntries;

// A bank file: version 2 and later store each entry's index before its name.
std::string BankFile(uint8_t version, const BankEntries& entries, int64_t count = -1)
{
    AnimBytes b;
    // A given count replaces the true one, to build files that promise more entries than they
    // hold. The parameter is 64 bits wide so that 0xFFFFFFFF stays positive and is written as it
    // is, not taken for the default of -1.
    b.Append(ResourceHeader(version)).U32(count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const auto& e : entries)
    {
        // In version 1 the first member of each pair is ignored, which is why those tests write 0
        // for it; the position supplies the index.
        if (version >= 2) b.U32(e.first);
        b.Str(e.second);
    }
    return b;
}

// A clip with one channel, told apart by its scale value.
std::string ClipWithScale(float scale)
{
    AnimBytes channel;
    // ScaleOf reads this value back through channel 1 and track 3, so both functions must change
    // together.
    channel.U32(1).U32(3).Append(TrackRecord(3, {{0, {scale}}}));
    return ClipFile(5, {{1, "Root", AnimBytes().Section(channel)}});
}

class AnimBankTest : public AnimResourceTest
{
protected:
    void SetUp() override
    {
        AnimResourceTest::SetUp();
        // These are the clips that exist on disk. "Walk" and "Run" exist both at the top and under
        // "Chars", so a bank that resolves the wrong folder loads a different clip instead of
        // failing.
        for (const char* name : {"Walk", "Run", "Idle", "Chars/Walk", "Chars/Run"}) WriteClip(name, ClipWithScale(1));
    }
    // Index and clip name of every clip, in position order.
    static std::vector<std::pair<uint32_t, std::string>> Contents(const AnimBank& bank)
    {
        std::vector<std::pair<uint32_t, std::string>> contents;
        // Positions are dense and differ from indices: a bank with indices 3 and 7 has positions 0
        // and 1.
        for (uint32_t i = 0; i < bank.GetClipCount(); ++i)
            contents.emplace_back(bank.GetClipIndexAt(i), bank.GetClipAt(i)->GetName().Chars());
        return contents;
    }
    static float ScaleOf(AnimClip* clip)
    {
        float s = 0;
        clip->FindChannel(1)->GetTrack(3)->SampleScalar(0, s);
        return s;
    }
    // Looks among the resources already held and loads nothing, so asking does not disturb the
    // reference counts under test.
    bool Loaded(const char* clip) { return factory->FindResource(kResourceTypeAnimClip, String(clip)) != nullptr; }
};

TEST_F(AnimBankTest, EveryFileVersionGivesItsIndices)
{
    struct Case
    {
        const char*  what;
        std::string  file;
        BankEntries  contents;
        bool         warned;
    };
    // Damaged input costs the affected entry, not the bank: in the last case the second name
    // claims 500 bytes but has 3, and "Walk" is still kept. Where the count is too large, reading
    // ends with the data.
    const Case cases[] = {
        {"version 1: indices are positions", BankFile(1, {{0, "Walk"}, {0, "Run"}, {0, "Idle"}}), {{0, "Walk"}, {1, "Run"}, {2, "Idle"}}, false},
        {"version 2: stored indices, ascending", BankFile(2, {{7, "Walk"}, {3, "Run"}}), {{3, "Run"}, {7, "Walk"}}, false},
        {"an empty name leaves its index empty", BankFile(2, {{1, "Walk"}, {2, ""}, {3, "Run"}}), {{1, "Walk"}, {3, "Run"}}, false},
        {"one index twice: the later clip", BankFile(2, {{4, "Walk"}, {4, "Run"}}), {{4, "Run"}}, false},
        {"a clip that does not load", BankFile(2, {{1, "Missing"}, {2, "Walk"}}), {{2, "Walk"}}, false},
        {"version 3 reads as version 2", BankFile(3, {{9, "Idle"}}), {{9, "Idle"}}, true},
        {"a count beyond the bytes", BankFile(2, {{5, "Idle"}}, 0xFFFFFFFFu), {{5, "Idle"}}, false},
        {"a name running past the data", BankFile(1, {{0, "Walk"}}, 2) + AnimBytes().U32(500).Append("Run").Get(), {{0, "Walk"}}, false},
    };
    for (const Case& c : cases)
    {
        // Each case writes the same name again, so the bank from the case before must have been
        // released by now.
        WriteBank("b", c.file);
        // A fresh capture per case keeps the version 3 warning from counting for the cases after
        // it.
        LogCapture log;
        AnimBank*  bank = GetBank("b");
        ASSERT_NE(bank, nullptr) << c.what;
        EXPECT_EQ(Contents(*bank), c.contents) << c.what;
        EXPECT_EQ(log.Contains("Trying to load resource file 'b' which has been saved in a more recent format"), c.warned) << c.what;
        bank->Release();
        EXPECT_FALSE(Loaded("Walk")) << c.what << ": the last reference on the bank releases its clips";
        EXPECT_FALSE(Loaded("Run")) << c.what;
    }
    // The clip replaced by a later entry is released at once, not when the bank goes.
    WriteBank("b", BankFile(2, {{4, "Walk"}, {4, "Run"}}));
    AnimBank* bank = GetBank("b");
    ASSERT_NE(bank, nullptr);
    // The bank is still alive here, so the missing "Walk" can be due to the replacement alone.
    EXPECT_FALSE(Loaded("Walk"));
    // An empty name is not written back.
    bank->SetClip(6, nullptr);
    bank->Release();
    WriteBank("e", BankFile(2, {{1, "Walk"}, {2, ""}}));
    AnimBank* withEmpty = GetBank("e");
    ASSERT_TRUE(withEmpty->Save());
    // The saved count is 1, not 2: the empty entry disappears from the file altogether.
    EXPECT_EQ(Saved(*withEmpty), BankFile(2, {{1, "Walk"}}));
    withEmpty->Release();
}

TEST_F(AnimBankTest, ClipsAreNamedUnderTheBanksFolderAndShared)
{
    WriteBank("Chars/Hero", BankFile(2, {{0, "Walk"}}));
    WriteBank("Chars/Villain", BankFile(1, {{0, "Walk"}, {0, "Run"}}));
    AnimBank* hero    = GetBank("Chars/Hero");
    AnimBank* villain = GetBank("Chars/Villain");
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(villain, nullptr);
    // Names in the file are relative to the bank's folder: "Walk" stored in "Chars/Hero" means
    // "Chars/Walk".
    EXPECT_EQ(Contents(*hero), (BankEntries{{0, "Chars/Walk"}}));
    EXPECT_EQ(Contents(*villain), (BankEntries{{0, "Chars/Walk"}, {1, "Chars/Run"}}));
    EXPECT_EQ(hero->FindClip(0), villain->FindClip(0));
    EXPECT_EQ(hero->FindClip(0)->GetRefCount(), 2u) << "one reference from each bank";
    // The clip of that name at the top exists on disk, but neither bank may have touched it.
    EXPECT_FALSE(Loaded("Walk"));

    // A reload releases the clips before asking for them again: a clip held by no one else is
    // destroyed and read anew from its file.
    WriteClip("Chars/Run", ClipWithScale(5));
    ASSERT_TRUE(villain->Load());
    // Had the reload asked for the new clip first, the old one would still have been found and the
    // scale would be 1. "Chars/Walk" survives the same reload because the other bank holds it.
    EXPECT_EQ(ScaleOf(villain->FindClip(1)), 5.0f);
    EXPECT_EQ(villain->FindClip(0)->GetRefCount(), 2u);
    villain->Release();
    EXPECT_FALSE(Loaded("Chars/Run"));
    EXPECT_EQ(hero->FindClip(0)->GetRefCount(), 1u);
    hero->Release();
    EXPECT_FALSE(Loaded("Chars/Walk"));
}

TEST_F(AnimBankTest, SetClipPutsReplacesAndRemoves)
{
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    AnimClip* walk = GetClip("Walk");
    AnimClip* run  = GetClip("Run");
    ASSERT_TRUE(bank->SetClip(3, walk));
    // One reference belongs to the test, from GetClip, and one to the bank.
    EXPECT_EQ(walk->GetRefCount(), 2u);
    EXPECT_TRUE(bank->SetClip(3, walk));
    EXPECT_EQ(walk->GetRefCount(), 2u) << "the clip already held changes nothing";
    EXPECT_TRUE(bank->SetClip(3, run));
    EXPECT_EQ(walk->GetRefCount(), 1u);
    EXPECT_EQ(run->GetRefCount(), 2u);
    EXPECT_TRUE(bank->SetClip(8, nullptr)) << "none for an absent index";
    EXPECT_EQ(bank->GetClipCount(), 1u);
    // Null removes the entry instead of storing an empty one, so the count drops to 0.
    EXPECT_TRUE(bank->SetClip(3, nullptr));
    EXPECT_EQ(bank->GetClipCount(), 0u);
    EXPECT_EQ(bank->FindClip(3), nullptr);
    EXPECT_EQ(run->GetRefCount(), 1u);
    // A table that cannot grow takes no reference.
    AnimBank* empty = nullptr;
    ASSERT_TRUE(AnimBank::Create(empty));
    // The bank is new and empty, so its first entry has to allocate. Setting the number back to 0
    // afterwards keeps a leftover failure from hitting later code.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(empty->SetClip(1, walk));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(walk->GetRefCount(), 1u);
    EXPECT_EQ(empty->GetClipCount(), 0u);
    empty->Release();
    walk->Release();
    run->Release();
    bank->Release();

    LogCapture log;
    // A pointer that is not null, and is never dereferenced, shows that a failed Create writes
    // null itself.
    AnimBank*  none = reinterpret_cast<AnimBank*>(1);
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(AnimBank::Create(none));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate anim Bank"));
}

TEST_F(AnimBankTest, GetDependenciesListsEachClipOnce)
{
    // In index order the clips are "Walk" at 2, "Run" at 5 and "Run" again at 9, which yields two
    // names with "Walk" first.
    WriteBank("b", BankFile(2, {{5, "Run"}, {2, "Walk"}, {9, "Run"}}));
    AnimBank* bank = GetBank("b");
    ASSERT_NE(bank, nullptr);
    ResourceRefList list;
    list.AddUnique(3, String("Material"));
    // The result tells whether something was appended, not whether the list holds anything: it is
    // false here with one entry present.
    EXPECT_FALSE(bank->GetDependencies(3, list, false));
    EXPECT_EQ(list.GetCount(), 1u);
    // The largest 32-bit value lets clips through just as their own kind, 9, does.
    for (int32_t filter : {9, 2147483647})
    {
        ResourceRefList clips;
        EXPECT_TRUE(bank->GetDependencies(filter, clips, false)) << filter;
        ASSERT_EQ(clips.GetCount(), 2u) << filter;
        EXPECT_EQ(clips.GetAt(0).kind, 9);
        EXPECT_EQ(clips.GetAt(0).name, String("Walk"));
        EXPECT_EQ(clips.GetAt(1).name, String("Run"));
        EXPECT_FALSE(bank->GetDependencies(filter, clips, false)) << "nothing new to append";
    }
    ResourceRefList modified;
    EXPECT_FALSE(bank->GetDependencies(9, modified, true));
    // With the last argument true, unmodified clips are left out. Index 9 holds the same clip, yet
    // it is listed once.
    bank->FindClip(5)->AddFlags(Resource::kFlagModified);
    const Resource* resource = bank;
    EXPECT_TRUE(resource->GetDependencies(9, modified, true)) << "the resource interface reaches it";
    ASSERT_EQ(modified.GetCount(), 1u);
    EXPECT_EQ(modified.GetAt(0).name, String("Run"));
    bank->Release();
}

TEST_F(AnimBankTest, SavedBanksHoldTheSameClipsAgain)
{
    // Without a folder: names as they are.
    WriteBank("b", BankFile(1, {{0, "Walk"}, {0, "Run"}}));
    AnimBank* plain = GetBank("b");
    ASSERT_TRUE(plain->Save());
    // Saving writes version 2 whatever was read, so the positions of the old file become stored
    // indices.
    EXPECT_EQ(Saved(*plain), BankFile(2, {{0, "Walk"}, {1, "Run"}}));
    ASSERT_TRUE(plain->Load());
    EXPECT_EQ(Contents(*plain), (BankEntries{{0, "Walk"}, {1, "Run"}}));
    plain->Release();

    // In a folder: clips under it are written relative to it, so the reload finds them again
    // (the full name would be looked for as "Chars/Chars/Walk"); a clip from elsewhere keeps
    // its full name, with a warning.
    WriteBank("Chars/Hero", BankFile(2, {{0, "Walk"}, {1, "Run"}}));
    AnimBank* hero = GetBank("Chars/Hero");
    ASSERT_NE(hero, nullptr);
    AnimClip* idle = GetClip("Idle");
    ASSERT_TRUE(hero->SetClip(2, idle));
    // The bank took its own reference in SetClip, so the clip stays loaded.
    idle->Release();
    // Saves keep the name's folders after the kind's folder.
    std::filesystem::create_directories(dir.File("Resources/AnimBanks/Chars"));
    LogCapture log;
    ASSERT_TRUE(hero->Save());
    EXPECT_TRUE(log.ContainsSubstring("'Idle'"));
    // Exactly one message: the two clips inside the folder are shortened silently.
    EXPECT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(Saved(*hero), BankFile(2, {{0, "Walk"}, {1, "Run"}, {2, "Idle"}}));
    ASSERT_TRUE(hero->Load());
    // No stored name reaches "Idle" from this folder: the reload asks for "Chars/Idle".
    EXPECT_EQ(Contents(*hero), (BankEntries{{0, "Chars/Walk"}, {1, "Chars/Run"}, {2, "Chars/Idle"}}));
    hero->Release();
}
} // namespace
