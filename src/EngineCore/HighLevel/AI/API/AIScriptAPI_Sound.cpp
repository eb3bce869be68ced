#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sound.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

// The sounds of an object's sound bank, by index, through the object's sound controller. An
// object without the controller's state bit or a bank, or a handle that names no object, gives
// every entry its neutral result; the controller itself answers for an index without a sound.
namespace
{
typedef AIScriptAPI::Call Call;

// What playSound starts with.
constexpr float kPlainVolume   = 1.0f;
constexpr float kPlainPriority = 1.0f;

// A controller without a bank has no sounds to name: it takes no part either.
SoundController* ControllerOf(const Call& call)
{
    Object* object = call.GetObject(0);
    if (!object || !(object->GetStateFlags() & Object::kStateHasSoundController)) return nullptr;
    SoundController* sounds = object->GetSoundController();
    return sounds && sounds->HasSoundBank() ? sounds : nullptr;
}

void Play(Call& call)
{
    if (SoundController* sounds = ControllerOf(call))
        sounds->Play(call.GetUnsigned(1), call.GetNumber(2), call.GetBoolean(3), call.GetNumber(4));
}

void PlaySound(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->Play(call.GetUnsigned(1), kPlainVolume, false, kPlainPriority);
}

void Pause(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->Pause(call.GetUnsigned(1));
}

void Resume(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->Resume(call.GetUnsigned(1));
}

void Stop(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->Stop(call.GetUnsigned(1));
}

void SetVolume(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->SetVolume(call.GetUnsigned(1), call.GetNumber(2));
}

void SetPitch(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->SetPitch(call.GetUnsigned(1), call.GetNumber(2));
}

void IsPlaying(Call& call)
{
    SoundController* sounds = ControllerOf(call);
    call.PutBoolean(sounds && sounds->IsPlaying(call.GetUnsigned(1)));
}

void IsPaused(Call& call)
{
    const SoundController* sounds = ControllerOf(call);
    call.PutBoolean(sounds && sounds->IsPaused(call.GetUnsigned(1)));
}

void GetPlaybackProgress(Call& call)
{
    const SoundController* sounds = ControllerOf(call);
    call.PutNumber(sounds ? sounds->GetPlaybackProgress(call.GetUnsigned(1)) : 0.0f);
}

void SetPlaybackProgress(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->SetPlaybackProgress(call.GetUnsigned(1), call.GetNumber(2));
}

// The bank's sound under the index itself, whether or not it plays.
void GetName(Call& call)
{
    const SoundController* sounds = ControllerOf(call);
    const SoundBank*       bank   = sounds ? sounds->GetSoundBank() : nullptr;
    const SNDSound*        sound  = bank ? bank->GetSound(call.GetUnsigned(1)) : nullptr;
    call.PutString(sound ? sound->GetName().Chars() : "");
}

void EnableSpatialization(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->EnableSpatialization(call.GetBoolean(1));
}

void IsSpatializationEnabled(Call& call)
{
    const SoundController* sounds = ControllerOf(call);
    call.PutBoolean(sounds && sounds->IsSpatializationEnabled());
}

void SetSpatializationRolloffFactor(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->SetSpatializationRolloffFactor(call.GetNumber(1));
}

void GetSpatializationRolloffFactor(Call& call)
{
    const SoundController* sounds = ControllerOf(call);
    call.PutNumber(sounds ? sounds->GetSpatializationRolloffFactor() : 0.0f);
}

void SetSpatializationReferenceDistance(Call& call)
{
    if (SoundController* sounds = ControllerOf(call)) sounds->SetSpatializationReferenceDistance(call.GetNumber(1));
}

void GetSpatializationReferenceDistance(Call& call)
{
    const SoundController* sounds = ControllerOf(call);
    call.PutNumber(sounds ? sounds->GetSpatializationReferenceDistance() : 0.0f);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SoundRecords.h"
