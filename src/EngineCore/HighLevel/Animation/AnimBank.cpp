#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/BankFileEntries.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

bool AnimBank::Create(AnimBank*& bank)
{
    bank = VEK_NEW(AnimBank, kMemoryTagAnimations);
    if (!bank)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate anim Bank");
        return false;
    }
    return true;
}

Resource* AnimBank::CreateResource()
{
    AnimBank* bank = nullptr;
    return Create(bank) ? bank : nullptr;
}

AnimBank::AnimBank() : Resource(kResourceTypeAnimBank) { AddFlags(kFlagSaveable); }

AnimBank::~AnimBank() { Empty(); }

bool AnimBank::SetClip(uint32_t index, AnimClip* clip)
{
    uint32_t position;
    if (m_clips.Find(index, position))
    {
        AnimClip*& held = m_clips.GetValueAt(position);
        if (held == clip) return true;
        AnimClip* old = held;
        if (clip)
        {
            clip->AddRef();
            held = clip;
        }
        else m_clips.RemoveAt(position);
        // Released last: the release may destroy the clip, and nothing may point at it then.
        old->Release();
        return true;
    }
    if (!clip) return true;
    if (!m_clips.Add(index, clip)) return false;
    clip->AddRef();
    return true;
}

AnimClip* AnimBank::FindClip(uint32_t index) const
{
    AnimClip* const* clip = m_clips.Get(index);
    return clip ? *clip : nullptr;
}

void AnimBank::Empty()
{
    // Taken out of the table before they are released, one by one, so the table never lists a
    // clip that is gone.
    while (m_clips.GetCount())
    {
        AnimClip* clip = m_clips.GetValueAt(m_clips.GetCount() - 1);
        m_clips.RemoveAt(m_clips.GetCount() - 1);
        clip->Release();
    }
    m_clips.Empty(true);
}

bool AnimBank::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool onlyModified) const
{
    if ((kindFilter != kResourceTypeAnimClip && kindFilter != kAnyKind) || m_clips.GetCount() == 0) return false;
    bool appended = false;
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i)
    {
        const AnimClip* clip = m_clips.GetValueAt(i);
        if (onlyModified && !clip->IsModified()) continue;
        if (list.AddUnique(kResourceTypeAnimClip, clip->GetName())) appended = true;
    }
    return appended;
}

bool AnimBank::Load()
{
    SetLoading(true);
    Empty();
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion))
    {
        SetLoading(false);
        return false;
    }
    // Clip names are relative to the bank's folder. The factory makes it the load path for
    // its own loads; a reload called on the bank directly needs it as much.
    Kernel& kernel = Kernel::GetInstance();
    String  folder, baseName;
    GetName().SplitPath(folder, baseName, false);
    kernel.PushLoadPath(folder);
    // A clip that does not load leaves its index as an earlier entry bound it.
    ReadBankFileResources(
        file, version, kResourceTypeAnimClip, false, [](uint32_t) { return true; },
        [this](uint32_t index, Resource* clip) { SetClip(index, static_cast<AnimClip*>(clip)); });
    kernel.PopLoadPath();
    file.Close();
    SetLoading(false);
    return true;
}

bool AnimBank::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    // A clip under the bank's folder is written relative to it, as the load reads it back.
    String folder, baseName;
    GetName().SplitPath(folder, baseName, false);
    file.WriteUInt32(m_clips.GetCount());
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i)
    {
        const String& name = m_clips.GetValueAt(i)->GetName();
        file.WriteUInt32(m_clips.GetKeyAt(i));
        if (!folder.IsEmpty() && name.GetLength() > folder.GetLength() && name.StartsWith(folder))
        {
            file.WriteString(String::Mid(name, folder.GetLength(), name.GetLength() - folder.GetLength()));
            continue;
        }
        if (!folder.IsEmpty())
            Log::WarningF(kLogChannelAnimation, "Anim bank '%s' holds clip '%s' from outside its folder: the saved bank cannot find it again",
                          GetName().Chars(), name.Chars());
        file.WriteString(name);
    }
    return file.Close();
}
