/*
 * Starts, steers and stops an object's sounds on the device and remembers, per sound index, which
 * voice plays and from which bank. Play creates a table entry, the index methods look the voice up
 * again on each call, and Update drops entries whose sound has ended. Voices are checked by
 * generation before use, since the device may have passed them on. A replaced bank is retired
 * while entries still name it, so code that removes entries also has to let retired banks go.
 */
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include <cmath>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/BankFileEntries.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace
{
// Asked for at each use and may be null, so callers test it.
SNDDevice* Device() { return Kernel::GetInstance().GetSNDDevice(); }

// The device takes a priority of one byte.
uint8_t DevicePriority(float priority)
{
    // Written as a negated comparison so that NaN, which fails every comparison, gives 0 along
    // with zero and negative values. The upper limit keeps the cast in range: 3.9 becomes 3 and
    // 300 becomes 255.
    if (!(priority > 0.0f)) return 0;
    return priority >= 255.0f ? 255 : uint8_t(priority);
}

// The start progress the controller asks for, and the device flag it passes through.
const float   kStartProgress = 0.0f;
const uint8_t kPlayFlag      = 1;
// Without spatialisation a sound plays relative to the listener.
const float   kListenerRolloff  = 0.0f;
const float   kListenerDistance = 1.0f;
}

SoundController::SoundController()
    : m_owner(nullptr), m_soundBank(nullptr), m_flags(0), m_referenceDistance(1.0f), m_rolloffFactor(1.0f)
{
}

SoundController::~SoundController()
{
    // A looping sound left playing would go on for ever with no one able to stop it.
    StopAll();
    // StopAll has emptied the channel table, so no entry names the bank and it is released here
    // instead of being retired.
    SetSoundBank(nullptr);
    m_channels.Empty(true);
    m_retiredBanks.RemoveAll(true);
}

// The new bank's reference is taken before the old one is given up. When the old bank is retired,
// the controller's reference moves to m_retiredBanks without a change of count. Changing from A to
// B, back to A and again to B while a channel of A is kept lists A twice, with one reference for
// each listing.
void SoundController::SetSoundBank(SoundBank* bank)
{
    if (bank == m_soundBank) return;
    if (bank) bank->AddRef();
    SoundBank* old = m_soundBank;
    m_soundBank    = bank;
    if (!old) return;
    bool playing = false;
    // A channel counts here as long as its entry exists, even if its sound has just ended; Update
    // sorts that out later.
    for (uint32_t i = 0; i < m_channels.GetCount() && !playing; ++i) playing = m_channels.GetValueAt(i).bank == old;
    // The old bank's sounds play on: its reference is kept until the last of them has ended.
    if (playing && m_retiredBanks.Add(old) != m_retiredBanks.kInvalidIndex) return;
    if (playing)
    {
        // No room to keep it: its sounds cannot outlive it.
        SNDDevice* device = Device();
        // Counts down because RemoveAt moves later entries forward, which would make an upward
        // loop skip one.
        for (uint32_t i = m_channels.GetCount(); i-- > 0;)
            if (m_channels.GetValueAt(i).bank == old)
            {
                const int32_t voice = OwnVoice(m_channels.GetValueAt(i));
                if (device && voice >= 0) device->StopSound(voice);
                m_channels.RemoveAt(i);
            }
    }
    old->Release();
}

// A retired bank is still needed while at least one channel names it. The check compares pointers
// only and asks the device nothing, so ended channels must be removed, or their bank pointer
// cleared, beforehand.
void SoundController::ReleaseRetiredBanks()
{
    for (uint32_t r = m_retiredBanks.GetCount(); r-- > 0;)
    {
        SoundBank* bank = m_retiredBanks[r];
        bool       used = false;
        for (uint32_t i = 0; i < m_channels.GetCount() && !used; ++i) used = m_channels.GetValueAt(i).bank == bank;
        if (used) continue;
        // The bank leaves the list before the release that may destroy it.
        m_retiredBanks.RemoveAt(r);
        bank->Release();
    }
}

bool SoundController::IsValidIndex(uint32_t index) const { return m_soundBank && m_soundBank->GetSound(index); }

// Stricter than GetChannel: the current bank must have a sound under the index. After a change of
// bank an old channel is reached only if the new bank fills the same index.
int32_t SoundController::FindVoice(uint32_t index) const
{
    if (!IsValidIndex(index)) return -1;
    return GetChannel(index);
}

int32_t SoundController::GetChannel(uint32_t index) const
{
    const Channel* channel = m_channels.Get(index);
    return channel ? OwnVoice(*channel) : -1;
}

// A voice number alone is not enough, because the device reuses it. If a channel stored voice 3
// with generation 7 and the device now reports generation 8 for voice 3, the sound there is
// another one and the result is -1.
int32_t SoundController::OwnVoice(const Channel& channel)
{
    SNDDevice* device = Device();
    if (!device || channel.voice < 0) return -1;
    return device->GetVoiceGeneration(channel.voice) == channel.generation ? channel.voice : -1;
}

// Leaves retired banks alone, so that loops can drop many entries and call ReleaseRetiredBanks
// once at the end.
void SoundController::ForgetAt(uint32_t position) { m_channels.RemoveAt(position); }

// Without an owner the result is false and position is not written, so callers must test it before
// using the array.
bool SoundController::GetPosition(float* position) const
{
    if (!m_owner) return false;
    const Vector3 p = m_owner->GetTranslationInSpace(Transform::kGlobalSpace);
    position[0]     = p.x;
    position[1]     = p.y;
    position[2]     = p.z;
    return true;
}

// An index is in one of three states: a playing sound is left alone, a paused one is resumed, and
// an ended or unknown one is started. Priority, roll-off and reference distance matter only for a
// start; a resumed voice keeps those it has.
void SoundController::Play(uint32_t index, float volume, bool loop, float priority)
{
    if (!IsValidIndex(index)) return;
    SNDDevice* device = Device();
    if (!device) return;
    float      position[3];
    const bool placed = IsSpatializationEnabled() && GetPosition(position);
    uint32_t   at     = 0;
    if (m_channels.Find(index, at))
    {
        const int32_t voice = OwnVoice(m_channels.GetValueAt(at));
        if (voice >= 0)
        {
            // A sound still playing is not restarted; a paused one goes on with the new settings.
            if (!device->IsSoundPaused(voice)) return;
            device->PauseSound(voice, false);
            device->SetSoundVolume(voice, volume);
            device->SetSoundLooping(voice, loop);
            if (placed) device->SetSoundPosition(voice, position);
            return;
        }
        // Its sound ended and the voice went to another: the index starts afresh.
        ForgetAt(at);
        // The entry just dropped may have been the last to name a retired bank.
        ReleaseRetiredBanks();
    }
    // The entry exists before the sound starts: a sound that could not be kept must not play.
    Channel entry;
    // Recorded so that a later change of bank can tell which channels still need this one.
    entry.bank = m_soundBank;
    // Add does not give the entry's place in the sorted table, so it is looked up afterwards.
    // Until the device answers, the entry holds voice -1 and reads as not playing.
    if (!m_channels.Add(index, entry) || !m_channels.Find(index, at)) return;
    const bool    spatial = IsSpatializationEnabled();
    const int32_t voice   = device->PlaySound(m_soundBank->GetSound(index), volume, loop, DevicePriority(priority), kStartProgress,
                                              kPlayFlag, placed ? position : nullptr, spatial ? m_rolloffFactor : kListenerRolloff,
                                              spatial ? m_referenceDistance : kListenerDistance);
    // The sound may have waited for its decoding; the table is the same (frame thread only).
    if (voice < 0)
    {
        // Takes back the entry made above, so that a failed start leaves no channel behind.
        ForgetAt(at);
        return;
    }
    Channel& channel   = m_channels.GetValueAt(at);
    channel.voice      = voice;
    // Read after the start, when the voice belongs to this sound; OwnVoice compares against this
    // value from now on.
    channel.generation = device->GetVoiceGeneration(voice);
}

// The entry is forgotten even when its voice is already gone, so the next Play starts afresh.
void SoundController::Stop(uint32_t index)
{
    uint32_t at = 0;
    if (!IsValidIndex(index) || !m_channels.Find(index, at)) return;
    // A voice the device gave to another sound is left to it.
    const int32_t voice = OwnVoice(m_channels.GetValueAt(at));
    if (SNDDevice* device = Device(); device && voice >= 0) device->StopSound(voice);
    ForgetAt(at);
    ReleaseRetiredBanks();
}

// The entry stays in the table, which is how Play later finds the paused voice and resumes it.
void SoundController::Pause(uint32_t index)
{
    const int32_t voice = FindVoice(index);
    if (voice < 0) return;
    if (SNDDevice* device = Device()) device->PauseSound(voice, true);
}

void SoundController::Resume(uint32_t index)
{
    const int32_t voice = FindVoice(index);
    if (voice < 0) return;
    if (SNDDevice* device = Device()) device->PauseSound(voice, false);
}

void SoundController::SetVolume(uint32_t index, float volume)
{
    const int32_t voice = FindVoice(index);
    if (voice < 0) return;
    if (SNDDevice* device = Device()) device->SetSoundVolume(voice, volume);
}

void SoundController::SetPitch(uint32_t index, float pitch)
{
    const int32_t voice = FindVoice(index);
    if (voice < 0) return;
    if (SNDDevice* device = Device()) device->SetSoundPitch(voice, pitch);
}

void SoundController::SetPlaybackProgress(uint32_t index, float progress)
{
    const int32_t voice = FindVoice(index);
    if (voice < 0) return;
    if (SNDDevice* device = Device()) device->SetSoundPlaybackProgress(voice, progress);
}

// Not const, because a query that finds an old bank's sound ended may release that bank. The entry
// itself remains until it is stopped, replaced or dropped by Update.
bool SoundController::IsPlaying(uint32_t index)
{
    if (!m_soundBank) return false;
    uint32_t   at     = 0;
    SNDDevice* device = Device();
    if (!device || !m_channels.Find(index, at)) return false;
    Channel&      channel = m_channels.GetValueAt(at);
    const int32_t voice   = OwnVoice(channel);
    const bool    playing = voice >= 0 && device->IsSoundPlaying(voice);
    if (!playing && channel.bank && channel.bank != m_soundBank)
    {
        // An old bank's sound that ended no longer holds its bank.
        channel.bank = nullptr;
        ReleaseRetiredBanks();
    }
    return playing;
}

bool SoundController::IsPaused(uint32_t index) const
{
    // Goes through GetChannel, so a channel of a former bank can be queried even where the current
    // bank has a gap.
    SNDDevice* device = Device();
    const int32_t voice = m_soundBank ? GetChannel(index) : -1;
    return voice >= 0 && device && device->IsSoundPaused(voice);
}

float SoundController::GetPlaybackProgress(uint32_t index) const
{
    SNDDevice* device = Device();
    const int32_t voice = m_soundBank ? GetChannel(index) : -1;
    // An index without a voice of its own gives 0, the same value as a sound at its very start.
    return voice >= 0 && device ? device->GetSoundPlaybackProgress(voice) : 0.0f;
}

void SoundController::EnableSpatialization(bool enable)
{
    if (enable)
        m_flags |= kFlagSpatialized;
    else
        m_flags &= ~uint32_t(kFlagSpatialized);
}

void SoundController::SetSpatializationRolloffFactor(float factor)
{
    // A NaN would never compare equal again, and no voice can use it.
    if (std::isnan(factor)) factor = 0.0f;
    // Compared with the stored value: from 1.0 a step to 1.0000005 is ignored, a step to 1.01 is
    // taken.
    if (std::fabs(factor - m_rolloffFactor) < kSettingEpsilon) return;
    // Stored before the checks below, so a value set while spatialisation is off or the device is
    // suspended still applies to sounds started later.
    m_rolloffFactor   = factor;
    SNDDevice* device = Device();
    if (!IsSpatializationEnabled() || !device || device->IsSuspended()) return;
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i)
    {
        const int32_t voice = OwnVoice(m_channels.GetValueAt(i));
        if (voice >= 0 && device->IsSoundPlaying(voice)) device->SetSoundRolloffFactor(voice, factor);
    }
}

// Works as the roll-off setter does: store first, then pass the value on to voices that are
// playing and still belong to this controller.
void SoundController::SetSpatializationReferenceDistance(float distance)
{
    if (std::isnan(distance)) distance = 0.0f;
    if (std::fabs(distance - m_referenceDistance) < kSettingEpsilon) return;
    m_referenceDistance = distance;
    SNDDevice* device   = Device();
    if (!IsSpatializationEnabled() || !device || device->IsSuspended()) return;
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i)
    {
        const int32_t voice = OwnVoice(m_channels.GetValueAt(i));
        if (voice >= 0 && device->IsSoundPlaying(voice)) device->SetSoundReferenceDistance(voice, distance);
    }
}

bool SoundController::Update(float)
{
    SNDDevice* device = Device();
    // While the device is suspended nothing is judged as ended, so the channels are kept until it
    // runs again.
    if ((!m_soundBank && m_retiredBanks.GetCount() == 0) || !m_owner || m_channels.GetCount() == 0 || !device ||
        device->IsSuspended())
        return true;
    for (uint32_t i = m_channels.GetCount(); i-- > 0;)
    {
        const int32_t voice = OwnVoice(m_channels.GetValueAt(i));
        if (voice < 0 || !device->IsSoundPlaying(voice)) ForgetAt(i);
    }
    ReleaseRetiredBanks();
    return true;
}

// Entries are dropped even without a device. Afterwards no channel names a bank, so all retired
// banks are released too.
bool SoundController::StopAll()
{
    SNDDevice* device = Device();
    for (uint32_t i = m_channels.GetCount(); i-- > 0;)
    {
        const int32_t voice = OwnVoice(m_channels.GetValueAt(i));
        if (device && voice >= 0) device->StopSound(voice);
        ForgetAt(i);
    }
    ReleaseRetiredBanks();
    return true;
}

void SoundController::OnTransformChanged()
{
    SNDDevice* device = Device();
    float      position[3];
    // The position is fetched last, once the cheaper tests have passed, and then serves all
    // voices.
    if (!IsSpatializationEnabled() || m_channels.GetCount() == 0 || !device || device->IsSuspended() || !GetPosition(position))
        return;
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i)
    {
        const int32_t voice = OwnVoice(m_channels.GetValueAt(i));
        if (voice >= 0 && device->IsSoundPlaying(voice)) device->SetSoundPosition(voice, position);
    }
}

bool SoundController::CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified)
{
    return m_soundBank && list.AddReferenced(kindFilter, kResourceTypeSoundBank, *m_soundBank, onlyModified);
}

// Both controllers then share the bank, each with its own reference. The owner and the channels
// here are not touched, and the settings are stored without being sent to voices already playing.
bool SoundController::CopyFrom(const SoundController& source)
{
    SetSoundBank(source.m_soundBank);
    m_flags             = source.m_flags;
    m_referenceDistance = source.m_referenceDistance;
    m_rolloffFactor     = source.m_rolloffFactor;
    return true;
}

bool SoundController::Load(File& file, uint8_t version)
{
    // The old bank goes first, so a record that cannot be read leaves the controller without one.
    SetSoundBank(nullptr);
    if (!file.BeginReadSection()) return false;
    if (Resource* r = LoadBankNamedInFile(file, kResourceTypeSoundBank))
    {
        SetSoundBank(static_cast<SoundBank*>(r));
        // Gives up the loader's reference; SetSoundBank has taken its own, which is the one that
        // remains.
        r->Release();
    }
    // Version 41 records end after the bank name and leave the settings as they are; from 42 on
    // the settings are read.
    if (version > kLastVersionWithoutSettings && !file.HasError())
    {
        // Read into locals and copied only if all three arrived, so a record cut short does not
        // leave half of the settings changed.
        uint32_t flags = 0;
        float    referenceDistance = 1.0f, rolloffFactor = 1.0f;
        file.ReadUInt32(flags).ReadFloat(referenceDistance).ReadFloat(rolloffFactor);
        if (!file.HasError())
        {
            m_flags             = flags;
            m_referenceDistance = referenceDistance;
            m_rolloffFactor     = rolloffFactor;
        }
    }
    file.EndReadSection();
    return true;
}

// The order is fixed by Load: bank name, flags, reference distance, roll-off factor. The settings
// are written unconditionally, so the record must be stored under a version above 41 to have them
// read back.
bool SoundController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // An imported bank is stored under its plain name.
    file.WriteString(m_soundBank ? ObjectModel::StoredResourceName(m_soundBank->GetName()) : String());
    file.WriteUInt32(m_flags);
    file.WriteFloat(m_referenceDistance).WriteFloat(m_rolloffFactor);
    file.EndWriteSection();
    return true;
}
