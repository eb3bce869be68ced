/*
 * Checks how a HUD tree plays the sounds of its bank, by comparing the tree's own table of voices
 * with the state OpenAL reports for the sources. The table maps a sound index to a voice and
 * changes on play, stop and update, so it can lag behind a sound that has ended. A suspended
 * device holds back both stopping and forgetting voices. The same operations are then driven
 * through action commands. Each test starts with a tree that has no bank set.
 */
#include <gtest/gtest.h>
#include <AL/al.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/SoundKernelFixture.h"

namespace
{
// A tree whose bank holds "long" (2 s) at 0, a gap at 1 and "short" (0.05 s) at 2.
class HUDTreeSounds : public SoundKernelFixture
{
protected:
    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this one has to
        // stop by itself.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        // The banks have to be written before they can be fetched by name below.
        WriteToneBanks();
        bank = static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String("bank")));
        ASSERT_NE(bank, nullptr);
        tree = new HUDTree();
    }
    void TearDown() override
    {
        // The tree goes first because it may still hold the bank and playing voices, which need
        // the device the base class tears down last. SetUp may have stopped early: deleting a null
        // tree does nothing, and the bank is tested.
        delete tree;
        if (bank) bank->Release();
        SoundKernelFixture::TearDown();
    }
    // Runs one command of number arguments in an action of the tree.
    void RunCommand(uint8_t type, const std::vector<float>& numbers)
    {
        // A new action for each call, so no command from an earlier call is run again.
        HUDAction* a = tree->NewAction(nullptr);
        ASSERT_NE(a, nullptr);
        // Arguments belong to the command that is open, so they are pushed between BeginCommand
        // and EndCommand, in the order the command reads them.
        ASSERT_TRUE(a->BeginCommand(type));
        for (float n : numbers) a->PushNumberArgument(n);
        ASSERT_TRUE(a->EndCommand());
        bool finished = false;
        // One run of a 16 ms step must complete the action: the sound commands do not wait for the
        // sound to end.
        ASSERT_TRUE(a->Run(0.016f, finished));
        EXPECT_TRUE(finished);
        tree->DestroyAction(a);
    }

    SoundBank* bank = nullptr;
    HUDTree*   tree = nullptr;
};
}

TEST_F(HUDTreeSounds, WithoutBankOrOutOfRangeNothingHappens)
{
    struct Case
    {
        const char* what;
        bool        withBank;
        uint32_t    index;
    };
    // Index 0 would be valid with a bank, 1 lies inside the bank but is empty, and 3 is the first
    // index past the slots 0 to 2.
    const Case cases[] = {{"no bank", false, 0}, {"a gap", true, 1}, {"the slot count", true, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        tree->SetSoundBank(c.withBank ? bank : nullptr);
        tree->PlaySound(c.index, 1.0f, true);
        tree->PauseSound(c.index);
        tree->ResumeSound(c.index);
        tree->SetSoundVolume(c.index, 0.5f);
        tree->StopSound(c.index);
        EXPECT_EQ(tree->GetSoundVoiceCount(), 0u);
        EXPECT_FALSE(tree->IsSoundPlaying(c.index));
        EXPECT_FALSE(tree->IsSoundPaused(c.index));
        EXPECT_EQ(tree->GetSoundPlaybackProgress(c.index), 0.0f);
    }
}

TEST_F(HUDTreeSounds, PlayResumesAPausedVoiceAndDoesNotRestartAPlayingOne)
{
    tree->SetSoundBank(bank);
    tree->PlaySound(0, 0.5f, false);
    const int32_t voice = tree->GetSoundVoice(0);
    ASSERT_GE(voice, 0);
    EXPECT_TRUE(tree->IsSoundPlaying(0));
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.5f);
    // Played at the listener.
    EXPECT_EQ(SourceInt(voice, AL_SOURCE_RELATIVE), AL_TRUE);
    // Sound 0 is already playing, so the whole call is ignored, its volume of 1.0 and its looping
    // included.
    tree->PlaySound(0, 1.0f, true);
    EXPECT_EQ(tree->GetSoundVoice(0), voice);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.5f);
    EXPECT_EQ(SourceInt(voice, AL_LOOPING), AL_FALSE);

    tree->PauseSound(0);
    EXPECT_TRUE(tree->IsSoundPaused(0));
    // On a paused sound the call resumes the same voice and does apply the new volume and looping.
    tree->PlaySound(0, 0.25f, true);
    EXPECT_FALSE(tree->IsSoundPaused(0));
    EXPECT_EQ(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.25f);
    EXPECT_EQ(SourceInt(voice, AL_LOOPING), AL_TRUE);
    tree->SetSoundVolume(0, 0.75f);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.75f);
    EXPECT_GE(tree->GetSoundPlaybackProgress(0), 0.0f);

    // A stop that the device cannot do keeps the index; one it does frees it.
    device->Suspend(true);
    tree->StopSound(0);
    EXPECT_TRUE(tree->IsSoundPlaying(0));
    device->Suspend(false);
    tree->StopSound(0);
    EXPECT_FALSE(tree->IsSoundPlaying(0));
    EXPECT_NE(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(HUDTreeSounds, TheUpdateForgetsEndedVoicesUnlessTheDeviceIsSuspended)
{
    tree->SetSoundBank(bank);
    tree->PlaySound(2, 1.0f, false);
    const int32_t voice = tree->GetSoundVoice(2);
    ASSERT_GE(voice, 0);
    // Waits on the source itself; the tree is not told that the sound has ended.
    ASSERT_TRUE(WaitForEnd(voice));
    // The voice table alone answers, until an update has run.
    EXPECT_TRUE(tree->IsSoundPlaying(2));
    // The index still counts as playing, so the call is ignored and the ended voice stays in the
    // table.
    tree->PlaySound(2, 1.0f, false);
    EXPECT_EQ(tree->GetSoundVoice(2), voice);
    device->Suspend(true);
    // While the device is suspended the update succeeds but leaves the table as it is.
    EXPECT_TRUE(tree->Update(0.016f));
    EXPECT_TRUE(tree->IsSoundPlaying(2));
    device->Suspend(false);
    EXPECT_TRUE(tree->Update(0.016f));
    EXPECT_FALSE(tree->IsSoundPlaying(2));
    // With the old voice forgotten, the index can be given a voice again.
    tree->PlaySound(2, 1.0f, false);
    EXPECT_GE(tree->GetSoundVoice(2), 0);
}

TEST_F(HUDTreeSounds, ChangingTheBankOrClearingStopsEveryVoice)
{
    SoundBank* other = static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String("other")));
    ASSERT_NE(other, nullptr);
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*change)(HUDTree*, SoundBank*);
    };
    const Case cases[] = {
        {"another bank", [](HUDTree* t, SoundBank* o) { t->SetSoundBank(o); }},
        {"clear", [](HUDTree* t, SoundBank*) { t->Clear(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set again in each round, because the change under test leaves the tree with another bank
        // or with none.
        tree->SetSoundBank(bank);
        tree->PlaySound(0, 1.0f, true);
        tree->PlaySound(2, 1.0f, true);
        const int32_t a = tree->GetSoundVoice(0), b = tree->GetSoundVoice(2);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        // Read while the tree holds the bank, so the expected drop of one is the tree's own
        // reference.
        const uint32_t references = bank->GetRefCount();
        c.change(tree, other);
        EXPECT_EQ(tree->GetSoundVoiceCount(), 0u);
        EXPECT_NE(SourceInt(a, AL_SOURCE_STATE), AL_PLAYING);
        EXPECT_NE(SourceInt(b, AL_SOURCE_STATE), AL_PLAYING);
        EXPECT_EQ(bank->GetRefCount(), references - 1);
    }
    // Clear was the last case, and it removes the bank as well as the voices.
    EXPECT_EQ(tree->GetSoundBank(), nullptr);
    other->Release();
}

TEST_F(HUDTreeSounds, StopAllSoundsWaitsForADeviceThatIsNotSuspended)
{
    tree->SetSoundBank(bank);
    tree->PlaySound(0, 1.0f, true);
    device->Suspend(true);
    tree->StopAllSounds();
    // The request is dropped rather than queued: the voice is still there, and a second call is
    // needed after the device resumes.
    EXPECT_EQ(tree->GetSoundVoiceCount(), 1u);
    device->Suspend(false);
    tree->StopAllSounds();
    EXPECT_EQ(tree->GetSoundVoiceCount(), 0u);
}

TEST_F(HUDTreeSounds, SoundCommands)
{
    tree->SetSoundBank(bank);
    // 25 plays once at volume / 255, 65 loops.
    RunCommand(HUDAction::kCommandTypePlaySound, {0, 51});
    const int32_t once = tree->GetSoundVoice(0);
    ASSERT_GE(once, 0);
    EXPECT_NEAR(SourceFloat(once, AL_GAIN), 0.2f, 1e-5);
    EXPECT_EQ(SourceInt(once, AL_LOOPING), AL_FALSE);
    RunCommand(HUDAction::kCommandTypePlaySoundLoop, {2, 255});
    const int32_t looping = tree->GetSoundVoice(2);
    ASSERT_GE(looping, 0);
    EXPECT_NEAR(SourceFloat(looping, AL_GAIN), 1.0f, 1e-5);
    EXPECT_EQ(SourceInt(looping, AL_LOOPING), AL_TRUE);
    // 63 pauses, 64 resumes, 62 stops.
    RunCommand(HUDAction::kCommandTypePauseSound, {2});
    EXPECT_TRUE(tree->IsSoundPaused(2));
    RunCommand(HUDAction::kCommandTypeResumeSound, {2});
    EXPECT_FALSE(tree->IsSoundPaused(2));
    EXPECT_EQ(SourceInt(looping, AL_SOURCE_STATE), AL_PLAYING);
    RunCommand(HUDAction::kCommandTypeStopSound, {2});
    EXPECT_FALSE(tree->IsSoundPlaying(2));
    EXPECT_NE(SourceInt(looping, AL_SOURCE_STATE), AL_PLAYING);
}
