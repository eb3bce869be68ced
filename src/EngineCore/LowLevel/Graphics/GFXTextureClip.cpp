/*
 * Turns a looping time into one of an ordered list of textures, and reads and writes that list as
 * texture names plus a duration. Load and GetDependencies deal in names, while the frames in
 * memory are counted pointers: AddFrame takes a reference and RemoveAllFrames, also run by the
 * destructor, gives it back. Load appends to whatever is already there, so Reload empties the list
 * first.
 */
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include <cmath>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Every kind at once, as dependency filters give it.
const uint32_t kAllKinds = 0x7FFFFFFF;
// The bytes of the smallest stored name: its length word.
const uint32_t kLeastNameBytes = 4;
}

GFXTextureClip::GFXTextureClip() : Resource(kResourceTypeTextureClip), m_duration(1.0f) { AddFlags(kFlagSaveable); }

GFXTextureClip::~GFXTextureClip() { RemoveAllFrames(); }

GFXTextureClip* GFXTextureClip::CreateResource()
{
    GFXTextureClip* clip = VEK_NEW(GFXTextureClip, kMemoryTagTextures);
    if (!clip) Log::Error(kLogChannelNone, "Not enough memory to allocate texture clip.");
    return clip;
}

GFXTexture* GFXTextureClip::GetFrameAtTime(float time) const
{
    const uint32_t count = m_frames.GetCount();
    if (count == 0) return nullptr;
    const float scale = std::fabs(m_duration) < 1e-6f ? 0.0f : 1.0f / m_duration;
    const float x     = time * scale;
    // A time or duration that is not finite would turn into an index through NaN.
    if (!std::isfinite(x)) return m_frames[0];
    const float    fraction = x - std::floor(x);
    const uint32_t index    = uint32_t(fraction * float(count));
    // For a tiny negative x the subtraction rounds to exactly 1.0, which makes index equal to
    // count; that case wraps to the first frame.
    return m_frames[index < count ? index : 0];
}

bool GFXTextureClip::AddFrame(GFXTexture* texture)
{
    if (!texture) return false;
    // The reference is taken only once the array has accepted the pointer, so a failed append
    // leaves the count untouched.
    if (m_frames.Add(texture) == Array<GFXTexture*>::kInvalidIndex) return false;
    texture->AddRef();
    return true;
}

void GFXTextureClip::RemoveAllFrames()
{
    for (GFXTexture* texture : m_frames) texture->Release();
    m_frames.RemoveAll(true);
}

bool GFXTextureClip::Load()
{
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    uint32_t count = 0;
    file.ReadUInt32(count);
    // Each name takes at least its length word: a count beyond what is left is damage.
    const uint32_t possible = file.GetRemaining() / kLeastNameBytes;
    if (count > possible) count = possible;
    m_frames.Reserve(count);

    ResourceFactory* factory  = GetFactory();
    const String&    loadPath = Kernel::GetInstance().GetCurrentLoadPath();
    for (uint32_t i = 0; i < count; ++i)
    {
        String stored;
        file.ReadString(stored);
        if (file.HasError()) break; // the first name that cannot be read ends the list
        String name(loadPath);
        name.Append(stored);
        GFXTexture* texture = factory ? static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, name)) : nullptr;
        if (!texture)
        {
            Log::Warning(kLogChannelLoadSave, "Could not load texture");
            continue;
        }
        AddFrame(texture);
        // Gives back the reference from GetResource; the frame keeps the one AddFrame took, and if
        // AddFrame failed nothing stays held.
        texture->Release();
    }
    if (version >= 2)
    {
        // Version 1 files end after the names, so the clip keeps the duration it had.
        float duration = m_duration;
        file.ReadFloat(duration);
        if (!file.HasError()) m_duration = duration;
    }
    file.Close();
    return true;
}

bool GFXTextureClip::Reload()
{
    RemoveAllFrames();
    return Load();
}

bool GFXTextureClip::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteUInt32(m_frames.GetCount());
    for (const GFXTexture* texture : m_frames) file.WriteString(texture->GetName());
    file.WriteFloat(m_duration);
    return file.Close();
}

bool GFXTextureClip::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    if ((kindFilter != kResourceTypeTexture && kindFilter != kAllKinds) || m_frames.IsEmpty()) return false;
    bool added = false;
    for (const GFXTexture* texture : m_frames)
    {
        if (modifiedOnly && !texture->IsModified()) continue;
        if (list.AddUnique(kResourceTypeTexture, texture->GetName())) added = true;
    }
    return added;
}
