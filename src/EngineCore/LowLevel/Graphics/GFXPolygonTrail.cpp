/*
 * Holds the settings of a trail and the reference to its texture, and moves both to and from a
 * file. Load and Save go through the same fields in the same order without any tags between them,
 * so a change to one needs the same change in the other. The texture travels as a name, which Load
 * turns back into a held reference.
 */
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

// The default colours differ only in their low byte, which falls from 0x80 over 0x40 to 0 along
// the ribbon. The middle key 127 is what SetMiddleKey(0.5) stores, 127.5 cut to 127.
GFXPolygonTrail::GFXPolygonTrail()
    : Resource(kResourceTypeTrail), m_flags(0), m_texture(nullptr), m_headColor(0x80808080u), m_middleColor(0x80808040u),
      m_tailColor(0x80808000u), m_endWidth(0.0f), m_pointInterval(0.1f), m_maxPointCount(32), m_middleKey(127), m_pointLife(1.0f)
{
    AddFlags(kFlagSaveable);
}

GFXPolygonTrail::~GFXPolygonTrail() { SetTexture(nullptr); }

bool GFXPolygonTrail::Create(GFXPolygonTrail*& trail)
{
    trail = VEK_NEW(GFXPolygonTrail, kMemoryTagTrails);
    if (!trail)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate polygon trail");
        return false;
    }
    return true;
}

Resource* GFXPolygonTrail::CreateResource()
{
    GFXPolygonTrail* trail = nullptr;
    return Create(trail) ? trail : nullptr;
}

void GFXPolygonTrail::SetMiddleKey(float value)
{
    // Values outside 0 to 1 wrap: 2.0 gives 510, stored as 254, and -1.0 gives -255, stored as 1.
    // NaN fails both comparisons below and stores 0.
    const float scaled = value * 255.0f;
    // Only the conversion itself is kept in range; the byte is what remains of the integer.
    const int64_t whole = scaled > -1e18f && scaled < 1e18f ? int64_t(scaled) : 0;
    m_middleKey         = uint8_t(whole & 0xFF);
}

void GFXPolygonTrail::SetTexture(GFXTexture* texture) { GFXTexture::Hold(m_texture, texture); }

bool GFXPolygonTrail::Load()
{
    SetLoading(true);
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion))
    {
        SetLoading(false);
        return false;
    }
    file.ReadUInt32(m_flags).ReadUInt16(m_maxPointCount).ReadFloat(m_pointLife).ReadUInt8(m_middleKey);
    file.ReadFloat(m_pointInterval).ReadColor(m_headColor).ReadColor(m_middleColor).ReadColor(m_tailColor);
    file.ReadFloat(m_endWidth);
    String textureName;
    file.ReadString(textureName, file.GetRemaining());
    // A texture that cannot be held costs a warning only; the trail still counts as loaded.
    if (!textureName.IsEmpty() && !GFXTexture::HoldByName(m_texture, textureName))
        Log::Warning(kLogChannelLoadSave, "Could not load texture");
    file.Close();
    SetLoading(false);
    return true;
}

bool GFXPolygonTrail::Reload()
{
    // Load leaves m_texture alone when the file names no texture, so the old one would otherwise
    // survive the reload.
    SetTexture(nullptr);
    return Load();
}

bool GFXPolygonTrail::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteUInt32(m_flags).WriteUInt16(m_maxPointCount).WriteFloat(m_pointLife).WriteUInt8(m_middleKey);
    file.WriteFloat(m_pointInterval).WriteColor(m_headColor).WriteColor(m_middleColor).WriteColor(m_tailColor);
    file.WriteFloat(m_endWidth);
    file.WriteString(m_texture ? m_texture->GetName() : String());
    return file.Close();
}

bool GFXPolygonTrail::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    return GFXTexture::AddDependency(m_texture, kindFilter, list, modifiedOnly);
}
