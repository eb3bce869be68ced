/*
 * Keeps a table of sounds by index, with one reference held per entry, and reads and writes it as
 * a resource file. SetSound is the way in for callers and for Load, and it keeps the references
 * and the slot count in step with the table. Release may destroy a sound, so entries leave the
 * table before their reference is given up.
 */
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/BankFileEntries.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

bool SoundBank::Create(SoundBank*& bank)
{
    bank = VEK_NEW(SoundBank, kMemoryTagSounds);
    if (!bank)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate sound bank");
        return false;
    }
    return true;
}

Resource* SoundBank::CreateResource()
{
    SoundBank* bank = nullptr;
    return Create(bank) ? bank : nullptr;
}

SoundBank::SoundBank() : Resource(kResourceTypeSoundBank), m_slotCount(0) { AddFlags(kFlagSaveable); }

SoundBank::~SoundBank() { Clear(); }

// Relies on the table being sorted by index, so that the last key is the largest. Indices 0, 2 and
// 7 give a slot count of 8 with only 3 sounds.
void SoundBank::UpdateSlotCount()
{
    const uint32_t count = m_sounds.GetCount();
    m_slotCount          = count ? m_sounds.GetKeyAt(count - 1) + 1 : 0;
}

bool SoundBank::SetSound(uint32_t index, SNDSound* sound)
{
    uint32_t position;
    if (m_sounds.Find(index, position))
    {
        SNDSound*& held = m_sounds.GetValueAt(position);
        // Setting the same sound again must not change its reference count.
        if (held == sound) return true;
        // held refers to a slot inside the table, which is overwritten or removed below, so the
        // pointer is kept apart for the final release.
        SNDSound* old = held;
        if (sound)
        {
            sound->AddRef();
            held = sound;
        }
        else
            m_sounds.RemoveAt(position);
        UpdateSlotCount();
        // Released last: the release may destroy the sound, and the table must not list it then.
        old->Release();
        return true;
    }
    if (!sound) return true;
    if (!m_sounds.Add(index, sound)) return false;
    // The reference is taken only after the table accepted the entry; a failed Add leaves the
    // sound's count untouched.
    sound->AddRef();
    UpdateSlotCount();
    return true;
}

SNDSound* SoundBank::GetSound(uint32_t index) const
{
    if (index >= m_slotCount) return nullptr;
    SNDSound* const* sound = m_sounds.Get(index);
    return sound ? *sound : nullptr;
}

void SoundBank::Clear()
{
    // Each sound leaves the table before it is released, so the table never lists one that is gone.
    while (m_sounds.GetCount())
    {
        SNDSound* sound = m_sounds.GetValueAt(m_sounds.GetCount() - 1);
        m_sounds.RemoveAt(m_sounds.GetCount() - 1);
        sound->Release();
    }
    m_sounds.Empty(true);
    m_slotCount = 0;
}

// The result is also false when sounds matched but the list took none of them.
bool SoundBank::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    if ((kindFilter != kResourceTypeSound && kindFilter != kAnyKind) || m_sounds.GetCount() == 0) return false;
    bool appended = false;
    for (uint32_t i = 0; i < m_sounds.GetCount(); ++i)
    {
        const SNDSound* sound = m_sounds.GetValueAt(i);
        if (modifiedOnly && !sound->IsModified()) continue;
        if (list.AddUnique(kResourceTypeSound, sound->GetName())) appended = true;
    }
    return appended;
}

bool SoundBank::Load()
{
    // The old contents go before the header is read, so a file that cannot be opened leaves an
    // empty bank.
    Clear();
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    // A sound that does not load leaves its index unbound, even one bound earlier in the file.
    ReadBankFileResources(
        file, version, kResourceTypeSound, true, [](uint32_t index) { return index != kInvalidIndex; },
        [this](uint32_t index, Resource* sound) { SetSound(index, static_cast<SNDSound*>(sound)); });
    UpdateSlotCount();
    file.Close();
    return true;
}

bool SoundBank::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    // The count comes first because the reader must know how many index and name pairs follow.
    file.WriteUInt32(m_sounds.GetCount());
    for (uint32_t i = 0; i < m_sounds.GetCount(); ++i)
    {
        file.WriteUInt32(m_sounds.GetKeyAt(i));
        file.WriteString(m_sounds.GetValueAt(i)->GetName());
    }
    return file.Close();
}
