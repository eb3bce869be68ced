#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"

class File;
class GFXTexture;
class GFXTextureClip;
class GFXRenderMap;
class GFXPixelMap;
class MOVMovie;

// Kinds of map a material slot (or a mesh instance override) can hold.
enum GFXMapType : uint8_t
{
    kMapTypeUnknown     = 0,
    kMapTypeTexture     = 1,
    kMapTypeTextureClip = 2,
    kMapTypeRenderMap   = 3,
    kMapTypeMovie       = 4,
    kMapTypePixelMap    = 5,
};

// How a surface is drawn (resource kind 3): flag words, lighting colours (0xRRGGBBAA),
// opacity, sorting and sampling values, an effect-map combination type and four map slots,
// each holding one reference on a texture, texture clip, render map, movie or pixel map.
// A slot's reference is present exactly when one of its kind bits is set; only the map
// setters set those bits.
class GFXMaterial : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 20;

    // Bits of the first flag word.
    enum : uint32_t
    {
        kFlagEffectMap0Texture     = 0x1,
        kFlagEffectMap1Texture     = 0x2,
        kFlagNormalMapTexture      = 0x4,
        kFlagSpecularMapTexture    = 0x8,
        kFlagToonLighting          = 0x10,
        kFlagWriteDepth            = 0x20,
        kFlagAdditive              = 0x40,
        kFlagTwoSided              = 0x80,
        kFlagEffectMap0Params      = 0x100,
        kFlagEffectMap1Params      = 0x200,
        kFlagReceiveFog            = 0x400,
        kFlagVertexColors          = 0x800,
        kFlagLit                   = 0x1000,
        kFlagShadowReceiver        = 0x2000,
        kFlagShadowCaster          = 0x4000,
        kFlagKept8000              = 0x8000,
        kFlagLightmapMode          = 0x10000,
        kFlagEffectMap0TextureClip = 0x20000,
        kFlagEffectMap1TextureClip = 0x40000,
        kFlagPerPixelLighting      = 0x80000,
        kFlagNormalMapTextureClip  = 0x100000,
        kFlagSpecularMapTextureClip = 0x200000,
        kFlagExtraPass             = 0x400000,
        kFlagNormalMapUsesEffectUV = 0x800000,
        kFlagSpecularMapUsesEffectUV = 0x1000000,
        kFlagEffectMap0RenderMap   = 0x2000000,
        kFlagEffectMap1RenderMap   = 0x4000000,
        kFlagEffectMap0Movie       = 0x8000000,
        kFlagAlphaModeMask         = 0x30000000,
        kFlagFresnelAlpha          = 0x40000000,
        kFlagInverseFresnelAlpha   = 0x80000000u,
    };
    static constexpr uint32_t kAlphaModeShift = 28;

    // Bits of the second flag word.
    enum : uint32_t
    {
        kFlagExtDepthPrePass        = 0x1,
        kFlagExtEffectMap0PixelMap  = 0x2,
        kFlagExtEffectMap1Movie     = 0x4,
        kFlagExtEffectMap1PixelMap  = 0x8,
        kFlagExtEffectMap0SceneColor = 0x10,
        kFlagExtVertexAlpha         = 0x20,
        kFlagExtSortedAsTranslucent = 0x40,
    };

    enum Slot : uint32_t { kSlotEffectMap0, kSlotEffectMap1, kSlotNormalMap, kSlotSpecularMap, kSlotCount };

    // A new material with one reference, or null after "Not enough memory to allocate material".
    static GFXMaterial* Create();

    VEK_REFCOUNTED_RELEASE(GFXMaterial)

    GFXMaterial();
    ~GFXMaterial() override;

    bool Load() override;
    bool Reload();
    bool Save() override;
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;

    // Same flags, values, colours, maps and blocks (by identity); floats within 1e-6.
    bool IsEqual(const GFXMaterial* other) const;

    // ---- flags ----
    uint32_t GetFlags() const { return m_flags; }
    uint32_t GetFlagsExt() const { return m_flagsExt; }
    void SetWriteDepth(bool on) { SetFlag(kFlagWriteDepth, on); }
    void SetTwoSided(bool on) { SetFlag(kFlagTwoSided, on); }
    void SetReceiveFog(bool on) { SetFlag(kFlagReceiveFog, on); }
    void SetUseVertexColors(bool on) { SetFlag(kFlagVertexColors, on); }
    void SetLit(bool on) { SetFlag(kFlagLit, on); }
    void SetShadowReceiver(bool on) { SetFlag(kFlagShadowReceiver, on); }
    void SetShadowCaster(bool on) { SetFlag(kFlagShadowCaster, on); }
    void SetPerPixelLighting(bool on) { SetFlag(kFlagPerPixelLighting, on); }
    void SetExtraPass(bool on) { SetFlag(kFlagExtraPass, on); }
    void SetNormalMapUsesEffectUV(bool on) { SetFlag(kFlagNormalMapUsesEffectUV, on); }
    void SetSpecularMapUsesEffectUV(bool on) { SetFlag(kFlagSpecularMapUsesEffectUV, on); }
    void SetToonLighting(bool on) { SetFlag(kFlagToonLighting, on); }
    void SetFresnelAlpha(bool on) { SetFlag(kFlagFresnelAlpha, on); }
    // Inverse Fresnel alpha works on top of Fresnel alpha: on sets both, off clears only itself.
    void SetInverseFresnelAlpha(bool on);
    void SetDepthPrePass(bool on) { SetFlagExt(kFlagExtDepthPrePass, on); }
    void SetVertexAlpha(bool on) { SetFlagExt(kFlagExtVertexAlpha, on); }
    // Additive blending and translucent sorting exclude each other: turning one on turns the
    // other off; turning one off touches only itself.
    void SetAdditive(bool on);
    void SetSortedAsTranslucent(bool on);
    // Mode 2 is the lightmap mode; any other mode clears it.
    void SetVertexColorMode(uint8_t mode) { SetFlag(kFlagLightmapMode, mode == 2); }
    void SetAlphaMode(uint8_t mode);
    uint8_t GetAlphaMode() const { return uint8_t((m_flags & kFlagAlphaModeMask) >> kAlphaModeShift); }

    // ---- values ----
    void    SetTextureAddressingMode(uint8_t mode) { SetValue(m_addressingMode, mode); }
    void    SetTextureFilteringMode(uint8_t mode) { SetValue(m_filteringMode, mode); }
    void    SetType(uint8_t type) { SetValue(m_type, type); }
    void    SetPriority(uint8_t value) { SetValue(m_priority, value); }
    void    SetDepthOffset(uint8_t value) { SetValue(m_depthOffset, value); }
    void    SetShininess(uint8_t value) { SetValue(m_shininess, value); }
    void    SetOpacity(uint8_t value) { SetValue(m_opacity, value); }
    void    SetOpacityThreshold(uint8_t value) { SetValue(m_opacityThreshold, value); }
    void    SetExtraByte(uint8_t value) { SetValue(m_extraByte, value); }
    uint8_t GetTextureAddressingMode() const { return m_addressingMode; }
    uint8_t GetTextureFilteringMode() const { return m_filteringMode; }
    uint8_t GetType() const { return m_type; }
    uint8_t GetPriority() const { return m_priority; }
    uint8_t GetDepthOffset() const { return m_depthOffset; }
    uint8_t GetShininess() const { return m_shininess; }
    uint8_t GetOpacity() const { return m_opacity; }
    uint8_t GetOpacityThreshold() const { return m_opacityThreshold; }
    uint8_t GetExtraByte() const { return m_extraByte; }

    void     SetEmissive(uint32_t color) { SetValue(m_emissive, color); }
    void     SetAmbient(uint32_t color) { SetValue(m_ambient, color); }
    void     SetDiffuse(uint32_t color) { SetValue(m_diffuse, color); }
    void     SetSpecular(uint32_t color) { SetValue(m_specular, color); }
    void     SetFresnelColor(uint32_t color) { SetValue(m_fresnelColor, color); }
    uint32_t GetEmissive() const { return m_emissive; }
    uint32_t GetAmbient() const { return m_ambient; }
    uint32_t GetDiffuse() const { return m_diffuse; }
    uint32_t GetSpecular() const { return m_specular; }
    uint32_t GetFresnelColor() const { return m_fresnelColor; }

    // Index 0 effect intensity, 1..3 the first three extra floats, 4 the fourth; others are ignored.
    static constexpr uint32_t kFloatCount = 5;
    void  SetFloatParameter(uint32_t index, float value);
    float GetFloatParameter(uint32_t index) const { return index < kFloatCount ? m_floats[index] : 0.0f; }
    float GetEffectIntensity() const { return m_floats[0]; }

    // ---- maps ----
    void SetEffectMap0Texture(GFXTexture* map);
    void SetEffectMap0TextureClip(GFXTextureClip* map);
    void SetEffectMap0RenderMap(GFXRenderMap* map);
    void SetEffectMap0PixelMap(GFXPixelMap* map);
    void SetEffectMap0Movie(MOVMovie* map);
    void SetEffectMap1Texture(GFXTexture* map);
    void SetEffectMap1TextureClip(GFXTextureClip* map);
    void SetEffectMap1RenderMap(GFXRenderMap* map);
    void SetEffectMap1PixelMap(GFXPixelMap* map);
    void SetEffectMap1Movie(MOVMovie* map);
    void SetNormalMapTexture(GFXTexture* map);
    void SetNormalMapTextureClip(GFXTextureClip* map);
    void SetSpecularMapTexture(GFXTexture* map);
    void SetSpecularMapTextureClip(GFXTextureClip* map);
    // On: effect map 0 shows the copy of the frame's scene colour and holds no resource.
    void SetEffectMap0SceneColor(bool on);
    // Empties every slot and the scene colour.
    void ClearMaps();

    // The kind of map a slot holds (kMapTypeUnknown when empty) and the resource itself.
    GFXMapType GetMapType(Slot slot) const;
    Resource*  GetMapResource(Slot slot) const { return slot < kSlotCount ? m_maps[slot] : nullptr; }

    // The texture to bind: a clip's frame at the time, a render map's or pixel map's texture,
    // a movie's current frame; null for the scene colour or an empty slot.
    GFXTexture* GetEffectMap0(float time) const { return GetEffectTexture(kSlotEffectMap0, time); }
    GFXTexture* GetEffectMap1(float time) const { return GetEffectTexture(kSlotEffectMap1, time); }
    // The texture, or a clip's first frame.
    GFXTexture* GetNormalMap() const { return GetStillTexture(kSlotNormalMap); }
    GFXTexture* GetSpecularMap() const { return GetStillTexture(kSlotSpecularMap); }
    // The texture a map of that kind gives at the time (what GetEffectMap0 does for a slot);
    // mesh instance overrides bind theirs by the same rule.
    static GFXTexture* GetMapTexture(GFXMapType type, Resource* map, float time);

    // ---- parameter blocks ----
    bool CreateEffectMap0Params() { return CreateParams(0); }
    bool CreateEffectMap1Params() { return CreateParams(1); }
    void FreeEffectMap0Params() { FreeParams(0); }
    void FreeEffectMap1Params() { FreeParams(1); }
    GFXMaterialMapParams* GetEffectMap0Params() const { return m_params[0]; }
    GFXMaterialMapParams* GetEffectMap1Params() const { return m_params[1]; }

    // Changes with every setter, map, block, load and reload, and is never the same for two
    // states of any two materials: what is derived from a material stays good while its stamp
    // stays. The parameter blocks are written in place through their pointers: a material that
    // has one is never taken as unchanged by its stamp alone.
    uint64_t GetContentStamp() const { return m_contentStamp; }

private:
    void SetFlag(uint32_t bit, bool on)
    {
        m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
        NewContentStamp();
    }
    void SetFlagExt(uint32_t bit, bool on)
    {
        m_flagsExt = on ? (m_flagsExt | bit) : (m_flagsExt & ~bit);
        NewContentStamp();
    }
    // Every change of what the material holds takes a new stamp.
    void NewContentStamp();
    template <typename T>
    void SetValue(T& field, T value)
    {
        field = value;
        NewContentStamp();
    }
    bool HasKindBit(Slot slot, GFXMapType type) const;
    void SetKindBit(Slot slot, GFXMapType type, bool on);
    void SetMap(Slot slot, GFXMapType type, Resource* map);
    GFXTexture* GetEffectTexture(Slot slot, float time) const;
    GFXTexture* GetStillTexture(Slot slot) const;
    bool CreateParams(uint32_t index);
    void FreeParams(uint32_t index);

    void ReadMaps(File& file, uint32_t flags, uint32_t flagsExt);
    void LoadMap(Slot slot, GFXMapType type, const String& name, bool supported);
    void ReadParams(File& file, uint32_t index, uint8_t version);
    void WriteParams(File& file, const GFXMaterialMapParams& params) const;

    uint32_t              m_flags;
    uint32_t              m_flagsExt;
    uint8_t               m_addressingMode;
    uint8_t               m_filteringMode;
    uint8_t               m_type;
    uint8_t               m_priority;
    uint8_t               m_depthOffset;
    uint8_t               m_shininess;
    uint8_t               m_opacity;
    uint8_t               m_opacityThreshold;
    uint32_t              m_emissive;
    uint32_t              m_ambient;
    uint32_t              m_diffuse;
    uint32_t              m_specular;
    uint32_t              m_fresnelColor;
    Resource*             m_maps[kSlotCount];
    GFXMaterialMapParams* m_params[2];
    float                 m_floats[kFloatCount];
    uint8_t               m_extraByte;
    uint64_t              m_contentStamp = 0;
};
