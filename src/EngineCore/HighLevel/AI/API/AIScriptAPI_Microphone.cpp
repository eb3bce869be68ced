#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Microphone.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

// The device's microphone through the sound device, and the local player's list of the users
// who hear its diffusion. The device refuses what it cannot do; nothing here logs.
namespace
{
typedef AIScriptAPI::Call Call;

// The fewest bands a width other than 1 rounds to.
constexpr uint32_t kLeastSpectrumWidth = 2;

SNDDevice* Device() { return Kernel::GetInstance().GetSNDDevice(); }

GamePlayer* LocalPlayer()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    return game ? game->GetLocalPlayer() : nullptr;
}

// 0 gives 2; 1 and powers of two stay; anything else goes to the nearer power of two around it,
// the lower on a tie. Widths from the device's most bands up need no rounding: they all end at
// that most.
uint32_t SpectrumWidthOf(uint32_t width)
{
    if (width == 0) return kLeastSpectrumWidth;
    if (width >= SNDDevice::kMaxSpectrumWidth) return SNDDevice::kMaxSpectrumWidth;
    uint32_t lower = 1;
    while (lower * 2 <= width) lower *= 2;
    if (lower == width) return width;
    const uint32_t upper = lower * 2;
    return width - lower <= upper - width ? lower : upper;
}

void SetRate(Call& call)
{
    if (SNDDevice* device = Device()) device->SetMicrophoneRate(call.GetUnsigned(0));
}

void Enable(Call& call)
{
    SNDDevice* device = Device();
    call.PutBoolean(device && device->EnableMicrophone(call.GetBoolean(0)));
}

void GetActivityLevel(Call& call)
{
    const SNDDevice* device = Device();
    call.PutNumber(device ? device->GetMicrophoneActivityLevel() : 0.0f);
}

void EnableSpectrumAnalyzer(Call& call)
{
    SNDDevice* device = Device();
    call.PutBoolean(device && device->EnableSpectrumAnalyzer(call.GetBoolean(0)));
}

void SetSpectrumWidth(Call& call)
{
    if (SNDDevice* device = Device()) device->SetSpectrumWidth(SpectrumWidthOf(call.GetUnsigned(0)));
}

void GetSpectrumWidth(Call& call)
{
    const SNDDevice* device = Device();
    call.PutUnsigned(device ? device->GetSpectrumWidth() : 0);
}

// The bands, lowest first, after the table's items; all of them or none: the room for every
// band is had before the first goes in.
void GetSpectrumLevels(Call& call)
{
    const SNDDevice* device = Device();
    if (!device || !device->IsSpectrumAnalyzerEnabled()) return call.PutBoolean(false);
    auto* table = static_cast<AIVariable::Table*>(call.GetTarget(0, AIScriptHost::kHandleTable));
    if (!table) return call.PutBoolean(false);
    const uint32_t width  = device->GetSpectrumWidth();
    const uint64_t needed = uint64_t(table->GetCount()) + width;
    if (needed > table->GetCapacity() && (needed > 0xFFFFFFFFull || !table->Grow(uint32_t(needed - table->GetCapacity()))))
        return call.PutBoolean(false);
    for (uint32_t band = 0; band < width; ++band) (*table)[table->AddEmpty()].SetNumber(device->GetSpectrumLevel(band));
    call.PutBoolean(true);
}

void SetRecordingQuality(Call& call)
{
    if (SNDDevice* device = Device()) device->SetRecordingQuality(call.GetNumber(0));
}

void StartRecordingAsMusic(Call& call)
{
    SNDDevice*  device = Device();
    const char* name   = call.GetText(0);
    call.PutBoolean(device && device->StartRecordingAsMusic(name ? name : ""));
}

// Ends whichever of the recording and the diffusion runs.
void StopRecording(Call&)
{
    if (SNDDevice* device = Device()) device->StopRecording();
}

void StartDiffusion(Call& call)
{
    SNDDevice* device = Device();
    call.PutBoolean(device && device->StartDiffusion());
}

void AddUserToDiffusionList(Call& call)
{
    GamePlayer* player = LocalPlayer();
    call.PutBoolean(player && player->AddToDiffusionList(call.GetUnsigned(0)));
}

void RemoveUserFromDiffusionList(Call& call)
{
    if (GamePlayer* player = LocalPlayer()) player->RemoveFromDiffusionList(call.GetUnsigned(0));
}

void IsUserInDiffusionList(Call& call)
{
    const GamePlayer* player = LocalPlayer();
    call.PutBoolean(player && player->IsInDiffusionList(call.GetUnsigned(0)));
}

void EmptyDiffusionList(Call&)
{
    if (GamePlayer* player = LocalPlayer()) player->EmptyDiffusionList();
}

void GetDiffusionListUserCount(Call& call)
{
    const GamePlayer* player = LocalPlayer();
    call.PutUnsigned(player ? player->GetDiffusionList().GetCount() : 0);
}

void GetDiffusionListUserIDAt(Call& call)
{
    const GamePlayer* player = LocalPlayer();
    const uint32_t    index  = call.GetUnsigned(0);
    if (!player || index >= player->GetDiffusionList().GetCount()) return call.PutNil();
    call.PutUnsigned(player->GetDiffusionList()[index]);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_MicrophoneRecords.h"
