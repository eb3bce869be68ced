/*
 * Checks a sound bank's load, save, reference counting and dependency listing, and how the factory
 * creates the sound kinds. Most tests build a bank file byte by byte, write it into the test
 * directory and load it through the resource factory, so the real parser runs on well-formed and
 * broken input. Others create an empty bank and bind sounds by hand, to watch reference counts
 * directly. Whatever a test creates or gets it must release itself, since the fixture keeps no
 * list of them.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/LogCapture.h"
#include "support/SoundKernelFixture.h"

namespace
{
// A bank file written by hand: the resource header, the count, then what the test puts.
struct BankBytes
{
    std::vector<uint8_t> bytes;
    // The header takes 12 bytes: the length 3, the letters "NcX", one version byte and the entry
    // count. The count is written as given and need not match the entries that follow, which lets
    // a test claim more than it stores.
    BankBytes(uint8_t version, uint32_t count)
    {
        Put32(3);
        for (const char c : std::string("NcX")) bytes.push_back(uint8_t(c));
        bytes.push_back(version);
        Put32(count);
    }
    // Writes the low byte first, so 7 becomes 07 00 00 00. It returns an lvalue reference for
    // chaining, which is why the case tables wrap a finished chain in std::move.
    BankBytes& Put32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // A length and then the characters, with no terminator. An empty name is therefore just four
    // zero bytes.
    BankBytes& Name(const std::string& name)
    {
        Put32(uint32_t(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        return *this;
    }
    // The version 2 layout, where the index stands before the name. Version 1 files are built with
    // Name alone.
    BankBytes& Entry(uint32_t index, const std::string& name) { return Put32(index).Name(name); }
};

class SoundBanks : public SoundKernelFixture
{
protected:
    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before the device is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        // Only "a" and "b" get a sound file. Any other name in a bank, such as "missing", is one
        // that fails to load.
        for (const char* name : {"a", "b"}) WriteResource(std::string("Sounds/") + name + ".snd", ToneWav(0.1));
    }
    // The folder goes in front of "Resources" in the path but directly in front of the name in the
    // request: "level/" and "bank" write level/Resources/SoundBanks/bank.snb and ask for
    // "level/bank". The caller owns the returned reference.
    SoundBank* LoadBank(const std::string& name, const BankBytes& file, const std::string& folder = "")
    {
        dir.WriteFile(folder + "Resources/SoundBanks/" + name + ".snb", std::string(file.bytes.begin(), file.bytes.end()));
        return static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String((folder + name).c_str())));
    }
    // The name of the sound at each index below the slot count ("" for a gap).
    static std::vector<std::string> Slots(const SoundBank& bank)
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < bank.GetSlotCount(); ++i)
            names.push_back(bank.GetSound(i) ? bank.GetSound(i)->GetName().Chars() : "");
        return names;
    }
    // Makes a named sound without reading a file. The caller holds its one reference, so a count
    // of 2 later means that a bank holds the other.
    SNDSound* NewSound(const char* name)
    {
        SNDSound* sound = nullptr;
        EXPECT_TRUE(SNDSound::Create(sound));
        sound->SetName(String(name));
        return sound;
    }
};
}

TEST_F(SoundBanks, FilesBindTheirIndices)
{
    struct Case
    {
        const char*              what;
        BankBytes                file;
        std::vector<std::string> slots;
    };
    // The expected slot list runs to the highest bound index plus one: entries at 7 and 2 give
    // eight slots, with "" at the six unbound ones.
    const Case cases[] = {
        // Before version 2 an entry's index is its position; an empty name leaves a gap.
        {"version 1", std::move(BankBytes(1, 3).Name("a").Name("").Name("b")), {"a", "", "b"}},
        {"version 2", std::move(BankBytes(2, 2).Entry(7, "a").Entry(2, "b")), {"", "", "b", "", "", "", "", "a"}},
        // A name that does not load unbinds its index, even one bound earlier in the file.
        {"unloadable", std::move(BankBytes(2, 3).Entry(0, "a").Entry(0, "missing").Entry(1, "b")), {"", "b"}},
        // The slot count would wrap to 0 and hide every sound.
        {"last index", std::move(BankBytes(2, 2).Entry(0xFFFFFFFF, "a").Entry(1, "b")), {"", "b"}},
        // A count beyond the data, and an entry whose name runs past the end, stop the list.
        {"count beyond the data", std::move(BankBytes(2, 1000000).Entry(1, "a").Put32(3).Put32(40).Put32(0)), {"", "a"}},
        // A newer version loads after the base's warning.
        {"version 3", std::move(BankBytes(3, 1).Entry(1, "b")), {"", "b"}},
    };
    // Numbers the banks, so each case has a file and a resource name of its own.
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SoundBank* bank = LoadBank("bank" + std::to_string(n++), c.file);
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(Slots(*bank), c.slots);
        // The slot count is the first index out of range and has to answer null, not read past the
        // table.
        EXPECT_EQ(bank->GetSound(bank->GetSlotCount()), nullptr);
        bank->Release();
    }
}

TEST_F(SoundBanks, WhatALoadKeepsDoesNotGrowWithTheEntriesNamed)
{
    // Memory still in use while the bank is held, for a file of that many entries whose names
    // load nothing: the bank keeps no name, no list and no sound of them.
    auto kept = [this](const std::string& bank, uint32_t entries) {
        BankBytes file(2, entries);
        // Starting at 100000 keeps the digits at six, so all names are 14 characters long and only
        // their number differs between runs.
        for (uint32_t i = 0; i < entries; ++i) file.Entry(i, "missing-" + std::to_string(100000 + i));
        // Read after the file image is built and again while the bank is still held, so the
        // difference covers what the load left behind.
        const uint32_t before = Memory::GetUsedBytes();
        SoundBank*     loaded = LoadBank(bank, file);
        const uint32_t after  = Memory::GetUsedBytes();
        EXPECT_NE(loaded, nullptr);
        if (!loaded) return ~0u;
        EXPECT_EQ(loaded->GetSoundCount(), 0u);
        loaded->Release();
        return after - before;
    };
    kept("warm", 16); // the string pools take their pages once per process
    // Both bank names have four letters, so the name itself weighs the same and any difference
    // would come from the 4999 extra entries.
    EXPECT_EQ(kept("many", 5000), kept("once", 1));
}

TEST_F(SoundBanks, SaveWritesIndicesInOrderAndReadsBackTheSame)
{
    // The entries are given as 7 then 2, so a save that merely kept the file's order would not
    // match the expected bytes.
    SoundBank* bank = LoadBank("bank", BankBytes(2, 2).Entry(7, "a").Entry(2, "b"));
    ASSERT_NE(bank, nullptr);
    ASSERT_TRUE(bank->Save());
    const std::string saved = dir.ReadFile("Resources/SoundBanks/bank.snb");
    const BankBytes   expected = std::move(BankBytes(2, 2).Entry(2, "b").Entry(7, "a"));
    EXPECT_EQ(saved, std::string(expected.bytes.begin(), expected.bytes.end()));
    // Loads over a table that is already filled. The count stays 8 and the next save gives the
    // same bytes, so nothing is added twice.
    ASSERT_TRUE(bank->Load());
    EXPECT_EQ(bank->GetSlotCount(), 8u);
    ASSERT_TRUE(bank->Save());
    EXPECT_EQ(dir.ReadFile("Resources/SoundBanks/bank.snb"), saved);
    bank->Release();
}

TEST_F(SoundBanks, NamesResolveUnderTheBanksFolder)
{
    const std::vector<uint8_t> wav = ToneWav(0.1);
    // SetUp has already written a sound "a" outside this folder. The name "level/a" below proves
    // that the bank picked the one beside it.
    dir.WriteFile("level/Resources/Sounds/a.snd", std::string(wav.begin(), wav.end()));
    SoundBank* bank = LoadBank("bank", BankBytes(1, 1).Name("a"), "level/");
    ASSERT_NE(bank, nullptr);
    ASSERT_NE(bank->GetSound(0), nullptr);
    EXPECT_STREQ(bank->GetSound(0)->GetName().Chars(), "level/a");
    EXPECT_EQ(bank->GetSound(0)->GetKind(), uint32_t(kResourceTypeSound));
    bank->Release();
}

TEST_F(SoundBanks, AMissingFileFailsWithTheTableEmptied)
{
    SoundBank* bank = nullptr;
    ASSERT_TRUE(SoundBank::Create(bank));
    SNDSound* sound = NewSound("x");
    // Binds a sound first, so that the failed load has something to clear. The count of 1
    // afterwards shows that the bank gave its reference back.
    ASSERT_TRUE(bank->SetSound(3, sound));
    bank->SetName(String("nowhere"));
    EXPECT_FALSE(bank->Load());
    EXPECT_EQ(bank->GetSlotCount(), 0u);
    EXPECT_EQ(bank->GetSoundCount(), 0u);
    EXPECT_EQ(sound->GetRefCount(), 1u);
    sound->Release();
    bank->Release();
}

TEST_F(SoundBanks, TheBankHoldsOneReferencePerBoundSound)
{
    SoundBank* bank = nullptr;
    ASSERT_TRUE(SoundBank::Create(bank));
    SNDSound* s = NewSound("s");
    SNDSound* t = NewSound("t");
    EXPECT_TRUE(bank->SetSound(4, s));
    EXPECT_EQ(s->GetRefCount(), 2u);
    EXPECT_EQ(bank->GetSlotCount(), 5u);
    // The same sound again at its own index, and null at an absent index, change nothing.
    EXPECT_TRUE(bank->SetSound(4, s));
    EXPECT_EQ(s->GetRefCount(), 2u);
    EXPECT_TRUE(bank->SetSound(9, nullptr));
    EXPECT_EQ(bank->GetSoundCount(), 1u);
    EXPECT_EQ(bank->GetSlotCount(), 5u);
    // Replacing releases the old sound once.
    EXPECT_TRUE(bank->SetSound(4, t));
    EXPECT_EQ(s->GetRefCount(), 1u);
    EXPECT_EQ(t->GetRefCount(), 2u);
    bank->Clear();
    EXPECT_EQ(t->GetRefCount(), 1u);
    EXPECT_EQ(bank->GetSlotCount(), 0u);
    // The destructor releases each once, a sound bound twice twice.
    bank->SetSound(1, s);
    // Binding t at 2 and 3 takes two references, so the bank's end must bring its count from 3
    // back to 1.
    bank->SetSound(2, t);
    bank->SetSound(3, t);
    bank->Release();
    EXPECT_EQ(s->GetRefCount(), 1u);
    EXPECT_EQ(t->GetRefCount(), 1u);
    s->Release();
    t->Release();
}

TEST_F(SoundBanks, DependenciesListEachSoundOnceInIndexOrder)
{
    SoundBank* bank = nullptr;
    ASSERT_TRUE(SoundBank::Create(bank));
    SNDSound*       a = NewSound("a");
    SNDSound*       b = NewSound("b");
    ResourceRefList list;
    EXPECT_FALSE(bank->GetDependencies(kResourceTypeSound, list, false)); // empty
    // Bound out of order and with a at both 3 and 7. Walking the indices upwards meets b at 2,
    // then a at 3, and must skip a at 7.
    bank->SetSound(7, a);
    bank->SetSound(2, b);
    bank->SetSound(3, a);
    b->AddFlags(Resource::kFlagModified);
    struct Case
    {
        uint32_t                 filter;
        bool                     onlyModified;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {kResourceTypeSound, false, {"b", "a"}},
        {SoundBank::kAnyKind, false, {"b", "a"}},
        {kResourceTypeSound, true, {"b"}},
        {kResourceTypeSoundBank, false, {}},
        {0, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.filter);
        ResourceRefList out;
        // The return value tells whether anything was listed, so it is false exactly for the cases
        // that expect no names.
        EXPECT_EQ(bank->GetDependencies(c.filter, out, c.onlyModified), !c.names.empty());
        std::vector<std::string> names;
        for (uint32_t i = 0; i < out.GetCount(); ++i)
        {
            EXPECT_EQ(out.GetAt(i).kind, kResourceTypeSound);
            names.push_back(out.GetAt(i).name.Chars());
        }
        EXPECT_EQ(names, c.names);
    }
    bank->Release();
    a->Release();
    b->Release();
}

TEST_F(SoundBanks, TheFactoryCreatesTheSoundKindsAndLogsWhatCannotBeAllocated)
{
    struct Case
    {
        uint32_t    kind;
        const char* message;
    };
    const Case cases[] = {
        {kResourceTypeSound, "Not enough memory to allocate sound"},
        {kResourceTypeMusic, "Not enough memory to allocate music"},
        {kResourceTypeSoundBank, "Not enough memory to allocate sound bank"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        Resource* made = factory->CreateTemporaryResource(c.kind);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetKind(), c.kind);
        made->Release();
        // The capture is built before the failure is armed, so it cannot use up the one allocation
        // meant to fail.
        LogCapture log;
        Memory::FailNextAllocations(1);
        Resource* none = factory->GetCreateFunction(c.kind)();
        // Disarms the failure before the checks, which may allocate themselves.
        Memory::FailNextAllocations(0);
        EXPECT_EQ(none, nullptr);
        EXPECT_TRUE(log.Contains(c.message));
    }
}
