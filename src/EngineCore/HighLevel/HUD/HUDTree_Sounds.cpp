#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace
{
SNDDevice* Device() { return Kernel::GetInstance().GetSNDDevice(); }

// What the HUD hands the device besides the sound, the volume and the looping: a priority of
// 0.5 (0 on the device's one-byte scale), a start at the beginning, no flag, no position, and
// the roll-off and reference distance of a sound that plays at the listener.
const float   kPriority          = 0.5f;
const float   kStartProgress     = 0.0f;
const uint8_t kFlag              = 0;
const float   kRolloffFactor     = 0.0f;
const float   kReferenceDistance = 1.0f;

// The device stops a voice when it is started and not suspended.
bool CanStop(const SNDDevice* device) { return device && device->IsInitialized() && !device->IsSuspended(); }
}

bool HUDTree::SoundIndexInRange(uint32_t index) const { return m_soundBank && index < m_soundBank->GetSlotCount(); }

int32_t HUDTree::GetSoundVoice(uint32_t index) const
{
    const int32_t* voice = m_soundVoices.Get(index);
    return voice ? *voice : -1;
}

void HUDTree::SetSoundBank(SoundBank* bank)
{
    if (bank == m_soundBank) return;
    if (m_soundBank)
    {
        StopAllSounds();
        m_soundBank->Release();
    }
    m_soundBank = bank;
    if (bank) bank->AddRef();
}

void HUDTree::PlaySound(uint32_t index, float volume, bool loop)
{
    if (!SoundIndexInRange(index)) return;
    SNDSound*  sound  = m_soundBank->GetSound(index);
    SNDDevice* device = Device();
    if (!sound || !device) return;
    uint32_t at = 0;
    if (m_soundVoices.Find(index, at))
    {
        const int32_t voice = m_soundVoices.GetValueAt(at);
        // A sound still playing is not restarted; a paused one goes on with the new settings.
        if (!device->IsSoundPaused(voice)) return;
        device->PauseSound(voice, false);
        device->SetSoundVolume(voice, volume);
        device->SetSoundLooping(voice, loop);
        return;
    }
    // The entry exists before the sound starts: a voice that could not be kept must not play.
    if (!m_soundVoices.Add(index, -1) || !m_soundVoices.Find(index, at)) return;
    const int32_t voice = device->PlaySound(sound, volume, loop, uint8_t(kPriority), kStartProgress, kFlag, nullptr, kRolloffFactor,
                                            kReferenceDistance);
    if (voice < 0)
        m_soundVoices.RemoveAt(at);
    else
        m_soundVoices.GetValueAt(at) = voice;
}

void HUDTree::PauseSound(uint32_t index)
{
    const int32_t voice = SoundIndexInRange(index) ? GetSoundVoice(index) : -1;
    if (voice >= 0 && Device()) Device()->PauseSound(voice, true);
}

void HUDTree::ResumeSound(uint32_t index)
{
    const int32_t voice = SoundIndexInRange(index) ? GetSoundVoice(index) : -1;
    if (voice >= 0 && Device()) Device()->PauseSound(voice, false);
}

void HUDTree::StopSound(uint32_t index)
{
    SNDDevice*    device = Device();
    const int32_t voice  = SoundIndexInRange(index) ? GetSoundVoice(index) : -1;
    if (voice < 0 || !device) return;
    device->StopSound(voice);
    if (CanStop(device)) m_soundVoices.Remove(index);
}

void HUDTree::SetSoundVolume(uint32_t index, float volume)
{
    const int32_t voice = SoundIndexInRange(index) ? GetSoundVoice(index) : -1;
    if (voice >= 0 && Device()) Device()->SetSoundVolume(voice, volume);
}

void HUDTree::StopAllSounds()
{
    SNDDevice* device = Device();
    if (device && device->IsSuspended()) return;
    if (device)
        for (uint32_t i = 0; i < m_soundVoices.GetCount(); ++i) device->StopSound(m_soundVoices.GetValueAt(i));
    m_soundVoices.Empty(true);
}

bool HUDTree::IsSoundPlaying(uint32_t index) const { return SoundIndexInRange(index) && GetSoundVoice(index) >= 0; }

bool HUDTree::IsSoundPaused(uint32_t index) const
{
    const int32_t voice = SoundIndexInRange(index) ? GetSoundVoice(index) : -1;
    return voice >= 0 && Device() && Device()->IsSoundPaused(voice);
}

float HUDTree::GetSoundPlaybackProgress(uint32_t index) const
{
    const int32_t voice = SoundIndexInRange(index) ? GetSoundVoice(index) : -1;
    return voice >= 0 && Device() ? Device()->GetSoundPlaybackProgress(voice) : 0.0f;
}

void HUDTree::SweepSoundVoices()
{
    SNDDevice* device = Device();
    if (!m_soundBank || m_soundVoices.GetCount() == 0 || !device || device->IsSuspended()) return;
    for (uint32_t i = m_soundVoices.GetCount(); i-- > 0;)
        if (!device->IsSoundPlaying(m_soundVoices.GetValueAt(i))) m_soundVoices.RemoveAt(i);
}
