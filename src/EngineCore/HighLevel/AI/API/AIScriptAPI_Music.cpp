#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Music.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

// The music of a scene through its music player. A handle that names no scene gives every
// entry its neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

// The player's index of no music: it fades the music out.
constexpr int32_t kNoMusic = -1;
// music.play reads its start only from a call of exactly this many arguments.
constexpr int kArgumentsWithStart = 4;

SceneMusicPlayer* PlayerOf(const Call& call)
{
    const Scene* scene = static_cast<Scene*>(call.GetTarget(0, AIScriptHost::kHandleScene));
    return scene ? scene->GetMusicPlayer() : nullptr;
}

// Indices from 2^31 up read as negative: no music, as an index without one.
void Play(Call& call)
{
    SceneMusicPlayer* music = PlayerOf(call);
    if (!music) return;
    const float start = call.GetArgumentCount() == kArgumentsWithStart ? call.GetNumber(3) : 0.0f;
    music->Play(int32_t(call.GetUnsigned(1)), call.GetNumber(2), start);
}

void Stop(Call& call)
{
    if (SceneMusicPlayer* music = PlayerOf(call)) music->Play(kNoMusic, call.GetNumber(1), 0.0f);
}

// Both act at once; the fade time is read and not used.
void Pause(Call& call)
{
    if (SceneMusicPlayer* music = PlayerOf(call)) music->Pause(true);
}

void Resume(Call& call)
{
    if (SceneMusicPlayer* music = PlayerOf(call)) music->Pause(false);
}

void SetVolume(Call& call)
{
    if (SceneMusicPlayer* music = PlayerOf(call)) music->SetVolume(call.GetNumber(1), call.GetNumber(2));
}

void GetPlaybackProgress(Call& call)
{
    const SceneMusicPlayer* music = PlayerOf(call);
    call.PutNumber(music ? music->GetPlaybackProgress() : 0.0f);
}

// A music in no list of the scene, by its resource name exactly as given; a name without text
// fades the music out.
void PlayAdditional(Call& call)
{
    SceneMusicPlayer* music = PlayerOf(call);
    if (!music) return call.PutBoolean(false);
    const char*  name = call.GetText(1);
    const float  fade = call.GetNumber(2);
    if (!name || !*name)
    {
        music->Play(kNoMusic, fade, 0.0f);
        return call.PutBoolean(true);
    }
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    SNDMusic*        found   = factory ? static_cast<SNDMusic*>(factory->GetResource(kResourceTypeMusic, String(name))) : nullptr;
    if (!found) return call.PutBoolean(false);
    // The player keeps a reference of its own.
    music->PlayMusic(found, fade, 0.0f);
    found->Release();
    call.PutBoolean(true);
}

// The player has no analyser: it takes the request and ignores it, and every band reads 0.
void EnableSpectrumAnalyzer(Call& call)
{
    if (SceneMusicPlayer* music = PlayerOf(call)) music->EnableSpectrumAnalyzer(call.GetBoolean(1));
}

void GetSpectrumLevel(Call& call)
{
    const SceneMusicPlayer* music = PlayerOf(call);
    call.PutNumber(music ? music->GetSpectrumLevel(call.GetUnsigned(1)) : 0.0f);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_MusicRecords.h"
