/*
 * Checks how an object's sound controller turns bank indices into playing device channels, and
 * when it forgets them again. The tests drive the controller by index, then look at the OpenAL
 * source behind the channel, so they see what the device really does and not only what the
 * controller reports. Time does not pass by itself: a test waits for a sound to end and calls
 * Update to have the controller notice. The fixture's object, its controller and one bank
 * reference are shared by the tests, and some give up the bank early to see who keeps it alive.
 */
#include <gtest/gtest.h>
#include <AL/al.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/LogCapture.h"
#include "support/SoundKernelFixture.h"
#include "../Object/RecordBytes.h"

namespace
{
// Takes the channel number that GetChannel returns, not an OpenAL name. A negative number would
// turn into a huge index in the cast, so callers first assert that the channel is at least 0.
std::vector<float> SourcePosition(int32_t voice)
{
    ALfloat p[3] = {0, 0, 0};
    alGetSourcefv(OpenALBackend::GetSourceName(uint32_t(voice)), AL_POSITION, p);
    return {p[0], p[1], p[2]};
}

// The sounds: "long" (2 s) at index 0, a gap at 1, "short" (0.05 s) at 2; slot count 3.
class SoundControllerTest : public SoundKernelFixture
{
protected:
    // The order matters: the device must run before anything plays, and the bank files must exist
    // before GetBank asks for one.
    void SetUp() override
    {
        SoundKernelFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        WriteToneBanks();
        object = kernel.GetObjectFactory()->CreateObject(0, 0);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->CreateSoundController());
        ctrl = object->GetSoundController();
        bank = GetBank("bank");
        ASSERT_NE(bank, nullptr);
    }
    // Both pointers may be null, because SetUp can stop early and some tests release the bank and
    // clear it. They go before the base tears the kernel down.
    void TearDown() override
    {
        if (bank) bank->Release();
        if (object) object->Release();
        SoundKernelFixture::TearDown();
    }
    // Returns a reference that the caller must release. A bank set on a controller is held by the
    // controller separately.
    SoundBank* GetBank(const char* name) { return static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String(name))); }
    // Looks the bank up without loading it, so a test can see whether its last reference is gone.
    bool IsLoaded(const char* bankName) const { return factory->FindResource(kResourceTypeSoundBank, String(bankName)) != nullptr; }
    // Setting the translation is not enough: the global transform update is the step that carries
    // the new position on to the controller. No controller Update is needed for it.
    void MoveTo(const Vector3& where)
    {
        object->GetTransform().SetTranslation(where, Transform::kGlobalSpace);
        object->UpdateGlobalTransform(false);
    }

    Object*          object = nullptr;
    // Owned by the object, so it is not released here and is invalid once the object destroys its
    // controller.
    SoundController* ctrl   = nullptr;
    // The fixture's own reference. A test that wants the controller to be the last holder releases
    // it and sets it to null, which keeps TearDown from releasing it again.
    SoundBank*       bank   = nullptr;
};
}

TEST_F(SoundControllerTest, WithoutBankOutOfRangeOrAGapNothingHappens)
{
    EXPECT_EQ(ctrl->GetFlags(), 0u);
    EXPECT_EQ(ctrl->GetChannelCount(), 0u);
    EXPECT_FLOAT_EQ(ctrl->GetSpatializationReferenceDistance(), 1.0f);
    EXPECT_FLOAT_EQ(ctrl->GetSpatializationRolloffFactor(), 1.0f);
    EXPECT_FALSE(ctrl->HasSoundBank());
    struct Case
    {
        const char* what;
        bool        withBank;
        uint32_t    index;
    };
    // Index 3 is the first one past the slots 0 to 2, while index 1 lies inside the range but has
    // no sound.
    const Case cases[] = {{"no bank", false, 0}, {"a gap", true, 1}, {"the slot count", true, 3}, {"far past it", true, 0xFFFFFFFF}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ctrl->SetSoundBank(c.withBank ? bank : nullptr);
        // Every operation is called, not just Play, since none of them may create a channel for an
        // index without a sound.
        ctrl->Play(c.index, 1.0f, true, 0.0f);
        ctrl->Pause(c.index);
        ctrl->Resume(c.index);
        ctrl->SetVolume(c.index, 0.5f);
        ctrl->SetPitch(c.index, 2.0f);
        ctrl->SetPlaybackProgress(c.index, 0.5f);
        ctrl->Stop(c.index);
        EXPECT_EQ(ctrl->GetChannelCount(), 0u);
        EXPECT_FALSE(ctrl->IsPlaying(c.index));
        EXPECT_FALSE(ctrl->IsPaused(c.index));
        EXPECT_EQ(ctrl->GetPlaybackProgress(c.index), 0.0f);
    }
}

TEST_F(SoundControllerTest, PlayStartsResumesAndDoesNotRestart)
{
    ctrl->SetSoundBank(bank);
    // A query on an index never played answers false and keeps nothing.
    EXPECT_FALSE(ctrl->IsPlaying(0));
    EXPECT_EQ(ctrl->GetChannelCount(), 0u);

    ctrl->Play(0, 0.5f, false, 0.0f);
    const int32_t voice = ctrl->GetChannel(0);
    ASSERT_GE(voice, 0);
    EXPECT_TRUE(ctrl->IsPlaying(0));
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.5f);
    EXPECT_EQ(SourceInt(voice, AL_LOOPING), AL_FALSE);
    // Moves to the middle of the 2 s sound, so that a restart would show clearly as progress near
    // 0. The tolerance of 0.05 allows 0.1 s of playing between the calls.
    ctrl->SetPlaybackProgress(0, 0.5f);
    EXPECT_NEAR(ctrl->GetPlaybackProgress(0), 0.5f, 0.05f);

    // Again while it plays: one channel, progress kept, settings unchanged.
    ctrl->Play(0, 1.0f, true, 0.0f);
    // Volume and looping differ from the first call on purpose: the checks show that Play ignores
    // them while the channel is playing.
    EXPECT_EQ(ctrl->GetChannel(0), voice);
    EXPECT_EQ(ctrl->GetChannelCount(), 1u);
    EXPECT_GE(ctrl->GetPlaybackProgress(0), 0.45f);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.5f);
    EXPECT_EQ(SourceInt(voice, AL_LOOPING), AL_FALSE);

    // Paused, then played: resumed with the new volume and looping.
    ctrl->Pause(0);
    EXPECT_TRUE(ctrl->IsPaused(0));
    // A paused sound still counts as playing. Code that wants to know whether it can be heard has
    // to ask IsPaused too.
    EXPECT_TRUE(ctrl->IsPlaying(0));
    ctrl->Play(0, 0.25f, true, 0.0f);
    EXPECT_EQ(ctrl->GetChannel(0), voice);
    EXPECT_FALSE(ctrl->IsPaused(0));
    EXPECT_EQ(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.25f);
    EXPECT_EQ(SourceInt(voice, AL_LOOPING), AL_TRUE);
    ctrl->Pause(0);
    ctrl->Resume(0);
    EXPECT_EQ(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
    ctrl->SetVolume(0, 0.75f);
    ctrl->SetPitch(0, 1.5f);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_GAIN), 0.75f);
    EXPECT_FLOAT_EQ(SourceFloat(voice, AL_PITCH), 1.5f);

    // Stop stops the channel and forgets it.
    ctrl->Stop(0);
    // The channel number was saved before Stop, because the controller answers -1 for the index
    // afterwards.
    EXPECT_NE(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(ctrl->GetChannel(0), -1);
    EXPECT_FALSE(ctrl->IsPlaying(0));
}

TEST_F(SoundControllerTest, ASoundThatEndedIsForgottenByTheNextUpdate)
{
    ctrl->SetSoundBank(bank);
    // The 0.05 s sound without looping, so that it ends by itself soon.
    ctrl->Play(2, 1.0f, false, 0.0f);
    const int32_t voice = ctrl->GetChannel(2);
    ASSERT_GE(voice, 0);
    ASSERT_TRUE(WaitForEnd(voice));
    // Until the frame's update the ended channel is kept: Play does not start it.
    ctrl->Play(2, 1.0f, false, 0.0f);
    EXPECT_EQ(ctrl->GetChannel(2), voice);
    EXPECT_FALSE(ctrl->IsPlaying(2));
    // Update is the step that drops the ended channel. Only then does the next Play find the index
    // free and start the sound again.
    EXPECT_TRUE(ctrl->Update(0.016f));
    EXPECT_EQ(ctrl->GetChannel(2), -1);
    ctrl->Play(2, 1.0f, false, 0.0f);
    ASSERT_GE(ctrl->GetChannel(2), 0);
    EXPECT_TRUE(ctrl->IsPlaying(2));
}

TEST_F(SoundControllerTest, ARefusedStartLeavesTheEntryEmpty)
{
    ctrl->SetSoundBank(bank);
    // Without this capability the suspend below would not give the refusal the test needs.
    ASSERT_TRUE(device->GetCapabilities().supportsSuspend);
    device->Suspend(true);
    ctrl->Play(0, 1.0f, false, 0.0f);
    EXPECT_EQ(ctrl->GetChannel(0), -1);
    EXPECT_EQ(ctrl->GetChannelCount(), 0u);
    device->Suspend(false);
    // The same index must work once the device is back, so the refused start may not leave a mark
    // that blocks it.
    ctrl->Play(0, 1.0f, false, 0.0f);
    EXPECT_GE(ctrl->GetChannel(0), 0);
}

TEST_F(SoundControllerTest, SpatializedSoundsFollowTheObject)
{
    struct Case
    {
        bool               spatialized;
        ALint              relative;
        std::vector<float> start, moved;
        float              rolloff, distance;
    };
    const Case cases[] = {
        {true, AL_FALSE, {1, 2, 3}, {4, 5, 6}, 2.0f, 3.0f},
        // Relative to the listener, and it stays there.
        {false, AL_TRUE, {0, 0, 0}, {0, 0, 0}, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.spatialized);
        // The first case leaves a looping channel behind. It has to go, or Play would keep it with
        // its old mode and this case would test nothing.
        ctrl->StopAll();
        ctrl->SetSoundBank(bank);
        ctrl->EnableSpatialization(c.spatialized);
        EXPECT_EQ(ctrl->GetFlags(), c.spatialized ? 2u : 0u);
        // Stored in both cases, but a channel started without spatialisation gets rolloff 0 and
        // distance 1 instead of 2 and 3.
        ctrl->SetSpatializationRolloffFactor(2.0f);
        ctrl->SetSpatializationReferenceDistance(3.0f);
        MoveTo(Vector3(1, 2, 3));
        ctrl->Play(0, 1.0f, true, 0.0f);
        const int32_t voice = ctrl->GetChannel(0);
        ASSERT_GE(voice, 0);
        EXPECT_EQ(SourceInt(voice, AL_SOURCE_RELATIVE), c.relative);
        EXPECT_EQ(SourcePosition(voice), c.start);
        EXPECT_FLOAT_EQ(SourceFloat(voice, AL_ROLLOFF_FACTOR), c.rolloff);
        EXPECT_FLOAT_EQ(SourceFloat(voice, AL_REFERENCE_DISTANCE), c.distance);
        // Only the object moves. The spatialised source goes from (1, 2, 3) to (4, 5, 6), and the
        // relative one stays at the origin.
        MoveTo(Vector3(4, 5, 6));
        EXPECT_EQ(SourcePosition(voice), c.moved);

        // Turning spatialisation on leaves a playing channel in its mode.
        ctrl->EnableSpatialization(true);
        EXPECT_EQ(SourceInt(voice, AL_SOURCE_RELATIVE), c.relative);
        // Closer to the stored value than 1e-6: nothing is stored or applied.
        ctrl->SetSpatializationRolloffFactor(2.0f + 1e-7f);
        EXPECT_EQ(ctrl->GetSpatializationRolloffFactor(), 2.0f);
        EXPECT_FLOAT_EQ(SourceFloat(voice, AL_ROLLOFF_FACTOR), c.rolloff);
        // A real change reaches the playing channels while spatialised and not suspended.
        ctrl->SetSpatializationRolloffFactor(5.0f);
        ctrl->SetSpatializationReferenceDistance(7.0f);
        EXPECT_FLOAT_EQ(SourceFloat(voice, AL_ROLLOFF_FACTOR), 5.0f);
        EXPECT_FLOAT_EQ(SourceFloat(voice, AL_REFERENCE_DISTANCE), 7.0f);
        device->Suspend(true);
        // While the device is suspended the new value is stored but not sent on: below, the source
        // still has 5 and the controller answers 6.
        ctrl->SetSpatializationRolloffFactor(6.0f);
        MoveTo(Vector3(8, 8, 8));
        // The suspended device answers that nothing plays: the update must not forget the channel.
        EXPECT_TRUE(ctrl->Update(0.016f));
        EXPECT_EQ(ctrl->GetChannel(0), voice) << "a suspended device makes the update do nothing";
        device->Suspend(false);
        EXPECT_FLOAT_EQ(SourceFloat(voice, AL_ROLLOFF_FACTOR), 5.0f);
        EXPECT_NE(SourcePosition(voice), std::vector<float>({8, 8, 8}));
        EXPECT_EQ(ctrl->GetSpatializationRolloffFactor(), 6.0f);
    }
}

TEST_F(SoundControllerTest, EnteringLeavingAndStartingASceneStopsEverySound)
{
    ctrl->SetSoundBank(bank);
    Scene* scene = VEK_NEW(Scene, kMemoryTagNone);
    ASSERT_NE(scene, nullptr);
    // The steps depend on each other: the scene is entered first, started while the object is in
    // it, and left last, so the object no longer refers to it when it is deleted.
    const std::vector<void (*)(Object*, Scene*)> steps = {
        [](Object* o, Scene* s) { o->SetScene(s); },
        [](Object* o, Scene*) { o->OnSceneStart(); },
        [](Object* o, Scene*) { o->SetScene(nullptr); },
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Both sounds loop, so neither can end by itself and a stopped source must come from the
        // step. They are started anew each round because the step before stopped them.
        ctrl->Play(0, 1.0f, true, 0.0f);
        ctrl->Play(2, 1.0f, true, 0.0f);
        const int32_t a = ctrl->GetChannel(0), b = ctrl->GetChannel(2);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        steps[i](object, scene);
        EXPECT_EQ(ctrl->GetChannelCount(), 0u);
        EXPECT_NE(SourceInt(a, AL_SOURCE_STATE), AL_PLAYING);
        EXPECT_NE(SourceInt(b, AL_SOURCE_STATE), AL_PLAYING);
    }
    VEK_DELETE(scene);
}

TEST_F(SoundControllerTest, RecordVersions)
{
    struct Case
    {
        uint8_t  version;
        bool     settings;
    };
    // Version 41 is the last one here without the settings, and 42 the first with them. A record
    // without them must leave the defaults: no flags, and 1 for both distances.
    const Case cases[] = {{41, false}, {42, true}, {52, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.version));
        Bytes content;
        content.Str("bank");
        // The order in the record is flags, reference distance, rolloff factor. The flag value 2
        // is the one that turns spatialisation on.
        if (c.settings) content.U32(2).F32(4.0f).F32(0.5f);
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "in.bin", Bytes().Section(content)));
        SoundController loaded;
        EXPECT_TRUE(loaded.Load(file, c.version));
        EXPECT_TRUE(file.IsAtEnd());
        // Comparing pointers shows that the name led to the bank already in memory and not to a
        // second copy.
        EXPECT_EQ(loaded.GetSoundBank(), bank);
        EXPECT_EQ(loaded.IsSpatializationEnabled(), c.settings);
        EXPECT_FLOAT_EQ(loaded.GetSpatializationReferenceDistance(), c.settings ? 4.0f : 1.0f);
        EXPECT_FLOAT_EQ(loaded.GetSpatializationRolloffFactor(), c.settings ? 0.5f : 1.0f);
    }

    // A round trip keeps the bank, the flags and both distances.
    ctrl->SetSoundBank(bank);
    ctrl->EnableSpatialization(true);
    ctrl->SetSpatializationReferenceDistance(3.0f);
    ctrl->SetSpatializationRolloffFactor(0.25f);
    const std::string record = SavedRecord(*object, dir);
    Object* copy = kernel.GetObjectFactory()->CreateObject(0, 0);
    ASSERT_NE(copy, nullptr);
    bool consumed = false;
    ASSERT_TRUE(LoadRecord(*copy, dir, record, &consumed));
    EXPECT_TRUE(consumed);
    ASSERT_NE(copy->GetSoundController(), nullptr);
    EXPECT_EQ(copy->GetSoundController()->GetSoundBank(), bank);
    EXPECT_EQ(copy->GetSoundController()->GetFlags(), 2u);
    EXPECT_FLOAT_EQ(copy->GetSoundController()->GetSpatializationReferenceDistance(), 3.0f);
    EXPECT_FLOAT_EQ(copy->GetSoundController()->GetSpatializationRolloffFactor(), 0.25f);
    copy->Release();

    // A load never touches the channel table; a bank that cannot be loaded leaves none, and the
    // object drops such a controller after the read.
    ctrl->Play(0, 1.0f, true, 0.0f);
    ASSERT_EQ(ctrl->GetChannelCount(), 1u);
    LogCapture log;
    File       file;
    ASSERT_TRUE(OpenBytes(file, dir, "in.bin", Bytes().Section(Bytes().Str("gone").U32(0).F32(1).F32(1))));
    // The load succeeds although the bank does not, so a caller has to ask HasSoundBank to learn
    // about it.
    EXPECT_TRUE(ctrl->Load(file, 52));
    EXPECT_FALSE(ctrl->HasSoundBank());
    EXPECT_EQ(ctrl->GetChannelCount(), 1u);
    EXPECT_TRUE(log.Contains("Could not load resource 'gone'"));
    ctrl->StopAll();
    ctrl->SetSoundBank(bank);
    // Renamed just for the save, so that the record refers to a bank without a file. The name is
    // put back before the read, or a loaded bank would still be called "gone".
    bank->SetName(String("gone"));
    const std::string orphan = SavedRecord(*object, dir);
    bank->SetName(String("bank"));
    Object* dropped = kernel.GetObjectFactory()->CreateObject(0, 0);
    ASSERT_NE(dropped, nullptr);
    ASSERT_TRUE(LoadRecord(*dropped, dir, orphan, &consumed));
    // The record must be read to its end even though its controller is dropped, or whatever
    // follows it would be read from the wrong place.
    EXPECT_TRUE(consumed);
    EXPECT_EQ(dropped->GetSoundController(), nullptr);
    EXPECT_FALSE(dropped->TestStateFlag(Object::kStateHasSoundController));
    dropped->Release();
}

TEST_F(SoundControllerTest, CopiesAndReferences)
{
    ResourceRefList none;
    EXPECT_FALSE(ctrl->CollectReferences(SoundController::kAnyKind, none, false));
    ctrl->SetSoundBank(bank);
    ctrl->EnableSpatialization(true);
    ctrl->SetSpatializationReferenceDistance(3.0f);
    ctrl->SetSpatializationRolloffFactor(0.25f);
    // Gives the source a live channel, so that the count of 0 in the copy means something.
    ctrl->Play(0, 1.0f, true, 0.0f);

    Object* copy = kernel.GetObjectFactory()->CreateObject(0, 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->CopyFrom(*object, false));
    const SoundController* copied = copy->GetSoundController();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetSoundBank(), bank);
    EXPECT_EQ(copied->GetFlags(), 2u);
    EXPECT_FLOAT_EQ(copied->GetSpatializationReferenceDistance(), 3.0f);
    EXPECT_FLOAT_EQ(copied->GetSpatializationRolloffFactor(), 0.25f);
    EXPECT_EQ(copied->GetChannelCount(), 0u) << "no channel is copied";
    copy->Release();

    struct Case
    {
        uint32_t                                  filter;
        bool                                      onlyModified;
        std::vector<std::pair<int, std::string>> refs;
    };
    // Kind 18 is the bank and 12 a sound. The bank comes first, then its sounds in index order,
    // and the gap at index 1 adds nothing. With onlyModified set the list stays empty, as nothing
    // here was modified.
    const Case cases[] = {
        {SoundController::kAnyKind, false, {{18, "bank"}, {12, "long"}, {12, "short"}}},
        {kResourceTypeSoundBank, false, {{18, "bank"}}},
        {kResourceTypeSound, false, {{12, "long"}, {12, "short"}}},
        {SoundController::kAnyKind, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.filter);
        ResourceRefList list;
        EXPECT_EQ(ctrl->CollectReferences(c.filter, list, c.onlyModified), !c.refs.empty());
        std::vector<std::pair<int, std::string>> refs;
        for (uint32_t i = 0; i < list.GetCount(); ++i) refs.push_back({list.GetAt(i).kind, list.GetAt(i).name.Chars()});
        EXPECT_EQ(refs, c.refs);
    }
}

TEST_F(SoundControllerTest, DestroyingTheControllerStopsItsSoundsBeforeTheBankGoes)
{
    ctrl->SetSoundBank(bank);
    // Leaves the controller as the only holder, so the bank can disappear only through the
    // controller's end.
    bank->Release();
    bank = nullptr;
    ctrl->Play(0, 1.0f, true, 0.0f);
    const int32_t voice = ctrl->GetChannel(0);
    ASSERT_GE(voice, 0);
    // From here on ctrl points at a destroyed controller, so the checks use the saved channel
    // number and the factory.
    object->DestroySoundController();
    EXPECT_NE(SourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_FALSE(IsLoaded("bank"));
}

TEST_F(SoundControllerTest, AReplacedBankOutlivesItsLastPlayingSound)
{
    ctrl->SetSoundBank(bank);
    bank->Release();
    bank = nullptr;
    ctrl->Play(2, 1.0f, false, 0.0f);
    const int32_t voice = ctrl->GetChannel(2);
    ASSERT_GE(voice, 0);
    SoundBank* other = GetBank("other");
    ASSERT_NE(other, nullptr);
    ctrl->SetSoundBank(other);
    // The controller holds its own reference to the new bank, which is still loaded at the end of
    // the test.
    other->Release();
    // The old bank's sound plays on, and index operations still reach it.
    EXPECT_TRUE(IsLoaded("bank"));
    EXPECT_EQ(ctrl->GetChannel(2), voice);
    // Waits on the device alone. The controller is not told of the end, so the old bank has to be
    // there still.
    ASSERT_TRUE(WaitForEnd(voice));
    EXPECT_TRUE(IsLoaded("bank")) << "released before anything noticed the end";
    // Forgetting the ended channel also gives up the old bank, which was kept only for that sound.
    ctrl->Update(0.016f);
    EXPECT_FALSE(IsLoaded("bank"));
    EXPECT_TRUE(IsLoaded("other"));
    EXPECT_EQ(ctrl->GetChannelCount(), 0u);
}

TEST_F(SoundControllerTest, FarIndicesTakeNoMemoryForTheIndicesBelow)
{
    // Binds one sound at 0x7FFFFFFF, so the slot count is 0x80000000. This no longer fits a signed
    // 32-bit number, but does fit the unsigned one used.
    WriteBank("far", {{0x7FFFFFFF, "short"}});
    SoundBank* far = GetBank("far");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->GetSlotCount(), 0x80000000u);
    ctrl->SetSoundBank(far);
    far->Release();
    // Taken after the bank is set, so that only the cost of Play is measured.
    const uint32_t before = Memory::GetUsedBytes();
    ctrl->Play(0x7FFFFFFF, 1.0f, false, 0.0f);
    EXPECT_GE(ctrl->GetChannel(0x7FFFFFFF), 0);
    EXPECT_TRUE(ctrl->IsPlaying(0x7FFFFFFF));
    // A table with even one byte per index would need 2 GiB here. Staying below 4096 bytes shows
    // that memory follows the channels in use, not the highest index.
    EXPECT_LT(Memory::GetUsedBytes() - before, 4096u);
}
