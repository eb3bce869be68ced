#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Graphics/GFXInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

class File;
class GFXIndexBuffer;
class GFXMesh;
class GFXPixelMap;
class GFXRenderMap;
class GFXSkeletonInstance;
class GFXTexture;
class GFXTextureClip;
class GFXVertexBuffer;
class MOVMovie;
class Resource;
struct Frustum;
struct Matrix44;

// Per-subset values that replace or blend with the subset's material when the instance is
// drawn. A value takes effect only while its bit is set.
struct GFXMeshSubsetOverride
{
    enum : uint16_t
    {
        kEmissive                = 0x2,
        kAmbient                 = 0x4,
        kDiffuse                 = 0x8,
        kSpecular                = 0x10,
        kEffectMap0              = 0x20,
        kEffectMap1              = 0x40,
        kNormalMap               = 0x80,
        kSpecularMap             = 0x100,
        kOpacity                 = 0x200,
        kOpacityThreshold        = 0x400,
        kEffectMap0UVOffset      = 0x800,
        kEffectMap0UVScale       = 0x1000,
        kEffectMap0UVRotation    = 0x2000,
        kEffectMap1UVOffset      = 0x4000,
        kEffectMap1UVScale       = 0x8000,
    };

    uint32_t  emissive, ambient, diffuse, specular; // RGB to blend toward, factor in the alpha byte
    uint8_t   mapKinds[GFXMaterial::kSlotCount];   // GFXMapType of each map slot
    Resource* maps[GFXMaterial::kSlotCount];       // one reference each
    float     opacity, opacityFactor;
    float     opacityThreshold, opacityThresholdFactor;
    float     effectMap0UVOffset[2];
    float     effectMap0UVScale[2];
    float     effectMap0UVRotation[3]; // centre u, centre v, angle
    float     effectMap1UVOffset[2];
    float     effectMap1UVScale[2];
    float     effectMap1UVRotation[3];
    float     effectIntensity, effectIntensityFactor;
    float     extraValue, extraFactor;
    uint8_t   shininess, shininessFactor;
    uint16_t  overrideBits;
};

// One object's use of a shared mesh: the material of each subset, per-subset overrides,
// vertex colour and lightmap coordinate buffers, culling index buffers, the lightmap texture,
// a skeleton instance for a skinned mesh, and the instance's opacity, light and projector
// masks and display flags. The owner allocates it under the "Meshes" tag. Per-subset lists are
// indexed by subset and may hold null entries.
//
// Record inside object records (version v of the object record): [v >= 2] u32 display flags
// (v <= 32: 0x2 and 0x10 only), [9..10] f32 opacity and one f32 skipped, [v >= 11] u8
// opacity, [11..13] two bytes and [14] one byte skipped, [v >= 46] u16 light mask, [v >= 48]
// u16 projector mask, [v >= 5] section: mesh name, [v >= 4] section: u32 count and per subset
// u8 presence (255: material name follows), colours (a section from v >= 4, a bare list
// before): u32 count and per subset u8 presence (255: vertex buffer record follows), [v >= 23]
// section: the lightmap coordinate buffers alike.
//
// Frame thread only.
class GFXMeshInstance : public GFXInstance
{
public:
    enum : uint8_t
    {
        // A terrain node's: the terrain set its shared material on subset 0; its casters go
        // first in a shadow map.
        kStateTerrainNode       = 0x1,
        kStateOverrides         = 0x2,
        kStateVertexColors      = 0x4,
        kStateLightmapUVs       = 0x8,
        kStateLightmapChanged   = 0x10,
        kStateSkeletonInstance  = 0x20,
        kStateCullIndexBuffers  = 0x80,
    };
    enum : uint32_t
    {
        kDisplayDynamicOccluder                = 0x1,
        kDisplayBillboard                      = 0x2,
        // Its triangles hide sectors from each other when the scene's visible sets are made.
        kDisplayStaticOccluder                 = 0x4,
        kDisplayAxisBillboard                  = 0x10,
        kDisplayIgnoreShadowsWhenOccluded      = 0x20,
        kDisplayIgnoreShadowsWhenOutOfFrustum  = 0x40,
    };
    static constexpr uint8_t  kColorFormat          = 3;
    static constexpr uint8_t  kLightmapUVFormat     = 7;
    static constexpr uint32_t kMaxCulledVertices    = 65534;
    static constexpr uint32_t kCullingTreeBudget    = 32;

    GFXMeshInstance();
    ~GFXMeshInstance() override;
    GFXMeshInstance(const GFXMeshInstance&) = delete;
    GFXMeshInstance& operator=(const GFXMeshInstance&) = delete;

    // Holds the new mesh (no change for the current one). What was built from the old mesh's
    // subsets (combined copies, culling buffers) goes with it.
    void SetMesh(GFXMesh* mesh);
    void UpdateSkeletonInstance();
    void SetLightmap(GFXTexture* texture);
    bool SetSubsetMaterial(uint32_t index, GFXMaterial* material);
    void UpdateShadowCounts();

    // The override record of a subset, appending default records up to it; null when the list
    // cannot grow.
    GFXMeshSubsetOverride* ReserveSubsetOverride(uint32_t index);
    const GFXMeshSubsetOverride* FindSubsetOverride(uint32_t index) const;
    bool OverrideEmissive(uint32_t index, uint32_t color);
    bool OverrideAmbient(uint32_t index, uint32_t color);
    bool OverrideDiffuse(uint32_t index, uint32_t color);
    bool OverrideSpecular(uint32_t index, uint32_t color);
    bool OverrideOpacity(uint32_t index, float value, float factor);
    bool OverrideOpacityThreshold(uint32_t index, float value, float factor);
    bool OverrideEffectIntensity(uint32_t index, float value, float factor);
    bool OverrideShininess(uint32_t index, float value, float factor);
    bool SetSubsetEffectMap0AdditionalUVOffset(uint32_t index, float u, float v);
    bool SetSubsetEffectMap0AdditionalUVScale(uint32_t index, float u, float v);
    bool SetSubsetEffectMap0AdditionalUVRotation(uint32_t index, float centerU, float centerV, float angle);
    bool SetSubsetEffectMap1AdditionalUVOffset(uint32_t index, float u, float v);
    bool SetSubsetEffectMap1AdditionalUVScale(uint32_t index, float u, float v);
    bool SetSubsetEffectMap1AdditionalUVRotation(uint32_t index, float centerU, float centerV, float angle);

    bool OverrideEffectMap0Texture(uint32_t index, GFXTexture* map);
    bool OverrideEffectMap0TextureClip(uint32_t index, GFXTextureClip* map);
    bool OverrideEffectMap0RenderMap(uint32_t index, GFXRenderMap* map);
    bool OverrideEffectMap0Movie(uint32_t index, MOVMovie* map);
    bool OverrideEffectMap0PixelMap(uint32_t index, GFXPixelMap* map);
    bool OverrideEffectMap1Texture(uint32_t index, GFXTexture* map);
    bool OverrideEffectMap1TextureClip(uint32_t index, GFXTextureClip* map);
    bool OverrideEffectMap1RenderMap(uint32_t index, GFXRenderMap* map);
    bool OverrideEffectMap1Movie(uint32_t index, MOVMovie* map);
    bool OverrideEffectMap1PixelMap(uint32_t index, GFXPixelMap* map);
    bool OverrideNormalMapTexture(uint32_t index, GFXTexture* map);
    bool OverrideNormalMapTextureClip(uint32_t index, GFXTextureClip* map);
    bool OverrideNormalMapRenderMap(uint32_t index, GFXRenderMap* map);
    bool OverrideNormalMapMovie(uint32_t index, MOVMovie* map);
    bool OverrideNormalMapPixelMap(uint32_t index, GFXPixelMap* map);
    bool OverrideSpecularMapTexture(uint32_t index, GFXTexture* map);
    bool OverrideSpecularMapTextureClip(uint32_t index, GFXTextureClip* map);
    bool OverrideSpecularMapRenderMap(uint32_t index, GFXRenderMap* map);
    bool OverrideSpecularMapMovie(uint32_t index, MOVMovie* map);
    bool OverrideSpecularMapPixelMap(uint32_t index, GFXPixelMap* map);
    // The texture to bind for a map override at the time; null without one.
    GFXTexture* GetSubsetEffectMap0Override(uint32_t index, float time) const;
    GFXTexture* GetSubsetEffectMap1Override(uint32_t index, float time) const;
    GFXTexture* GetSubsetNormalMapOverride(uint32_t index, float time) const;
    GFXTexture* GetSubsetSpecularMapOverride(uint32_t index, float time) const;

    // Colour buffers of format 3 and lightmap coordinate buffers of format 7 only; null clears.
    bool SetSubsetVertexColorBuffer(uint32_t index, GFXVertexBuffer* buffer);
    bool SetSubsetLightmapUVBuffer(uint32_t index, GFXVertexBuffer* buffer);
    GFXVertexBuffer* GetSubsetVertexColorBuffer(uint32_t index) const;
    GFXVertexBuffer* GetSubsetLightmapUVBuffer(uint32_t index) const;
    void MakeSubsetVertexColorsOpaque(uint32_t index);
    void ClearSubsetVertexColorRGB(uint32_t index);

    // The buffer the renderer draws for the subset: its own, or the combined copy when
    // colours, a second coordinate set or an applied lightmap need one.
    // A combined copy made from buffers the subset no longer has is made again first.
    GFXVertexBuffer* GetSubsetVertexBuffer(uint32_t index);

    bool             BuildSubsetVertexBuffer(uint32_t index);
    // The combined copy; null when there is none or it was made from buffers the subset no
    // longer has.
    GFXVertexBuffer* GetBuiltSubsetVertexBuffer(uint32_t index) const;
    // Whether any subset has a combined copy, current or not; without one every subset draws
    // its own buffer (read in line by the renderer for each item).
    bool             HasBuiltSubsetVertexBuffers() const { return !m_builtBuffers.IsEmpty(); }
    // Whether any subset has a colour or a lightmap coordinate buffer of this instance: without
    // one, GetSubsetVertexBuffer answers a subset's own buffer unless it has a second
    // coordinate set.
    bool             HasSubsetBuffers() const { return !m_colorBuffers.IsEmpty() || !m_lightmapBuffers.IsEmpty(); }
    void             ReleaseSubsetVertexBuffer(uint32_t index);

    bool EnableSubsetFrustumCulling(uint32_t index);
    void DisableFrustumCulling();
    bool UpdateFrustumIndexBuffer(uint32_t index, const Frustum& frustum, const Matrix44* transform);
    bool UpdateFrustumIndexBuffers(const Frustum& frustum, const Matrix44* transform);
    // The culling buffer; null when there is none or it was made for buffers the subset no
    // longer has.
    GFXIndexBuffer* GetSubsetCullIndexBuffer(uint32_t index) const;
    // The culling buffer after one made for replaced buffers was made again for the current
    // ones (or dropped, when they can no longer be culled: the subset is then drawn whole).
    GFXIndexBuffer* PrepareSubsetCullIndexBuffer(uint32_t index);
    void            ReleaseSubsetCullIndexBuffer(uint32_t index);

    void ValidateBuffers();
    bool CopyFrom(const GFXMeshInstance* other);
    // False when the file's data ran out inside the record.
    bool Load(File& file, uint8_t version);
    bool Save(File& file);

    uint32_t GetDisplayFlags() const { return m_displayFlags; }
    void     SetDisplayFlags(uint32_t flags) { m_displayFlags = flags; }
    uint8_t  GetStateFlags() const { return m_stateFlags; }
    // Set by the terrain once it has given a node's instance its mesh and material.
    void     MarkTerrainNode() { m_stateFlags |= kStateTerrainNode; }
    uint8_t  GetOpacity() const { return m_opacity; }
    void     SetOpacity(uint8_t opacity) { m_opacity = opacity; }
    uint16_t GetLightMask() const { return m_lightMask; }
    void     SetLightMask(uint16_t mask) { m_lightMask = mask; }
    uint16_t GetProjectorMask() const { return m_projectorMask; }
    void     SetProjectorMask(uint16_t mask) { m_projectorMask = mask; }
    int16_t  GetShadowReceiverCount() const { return m_shadowReceiverCount; }
    uint16_t GetShadowCasterCount() const { return m_shadowCasterCount; }
    GFXMesh*     GetMesh() const { return m_mesh; }
    GFXTexture*  GetLightmap() const { return m_lightmap; }
    GFXSkeletonInstance* GetSkeletonInstance() const { return m_skeletonInstance; }
    uint32_t     GetMaterialCount() const { return m_materials.GetCount(); }
    GFXMaterial* GetSubsetMaterial(uint32_t index) const { return index < m_materials.GetCount() ? m_materials[index] : nullptr; }
    uint32_t     GetOverrideCount() const { return m_overrides.GetCount(); }
    uint32_t     GetVertexColorBufferCount() const { return m_colorBuffers.GetCount(); }
    uint32_t     GetLightmapUVBufferCount() const { return m_lightmapBuffers.GetCount(); }
    uint32_t     GetCullIndexBufferCount() const { return m_cullBuffers.GetCount(); }

private:
    typedef Array<GFXVertexBuffer*, kMemoryTagMeshes> VertexBufferList;

    bool  SetMapOverride(uint32_t index, uint32_t slot, GFXMapType kind, Resource* map);
    GFXTexture* GetMapOverride(uint32_t index, uint32_t slot, float time) const;
    bool  SetColorOverride(uint32_t index, uint32_t GFXMeshSubsetOverride::*field, uint16_t bit, uint32_t color);
    bool  SetBuffer(VertexBufferList& list, uint8_t stateBit, uint32_t index, GFXVertexBuffer* buffer);
    void  ReleaseMaterials();
    void  ReleaseBuiltBuffers();
    void  CountMaterial(const GFXMaterial* material, int sign);
    bool  LoadBufferList(File& file, VertexBufferList& list, uint8_t stateBit, bool colors, bool inSection);
    bool  SaveBufferList(File& file, VertexBufferList& list, const char* failure);
    void  DropEntriesPastSubsets(VertexBufferList& list);
    void  FixLoadedColors();
    static void ReleaseList(VertexBufferList& list);
    // Whether what was made for the subset from its buffers of the time still matches them.
    bool  IsCurrent(const Array<uint32_t, kMemoryTagMeshes>& stamps, uint32_t index) const;
    static bool SetStamp(Array<uint32_t, kMemoryTagMeshes>& stamps, uint32_t index, uint32_t stamp);
    static bool AnyPresent(const VertexBufferList& list);

    uint32_t m_displayFlags;
    uint8_t  m_stateFlags;
    uint8_t  m_opacity;
    int16_t  m_shadowReceiverCount;
    uint16_t m_shadowCasterCount;
    uint16_t m_lightMask;
    uint16_t m_projectorMask;
    GFXMesh* m_mesh;
    Array<GFXMaterial*, kMemoryTagMeshes>           m_materials;
    Array<GFXMeshSubsetOverride, kMemoryTagMeshes>  m_overrides;
    VertexBufferList                                m_colorBuffers;
    VertexBufferList                                m_lightmapBuffers;
    GFXTexture*                                     m_lightmap;
    GFXSkeletonInstance*                            m_skeletonInstance;
    VertexBufferList                                m_builtBuffers;
    Array<GFXIndexBuffer*, kMemoryTagMeshes>        m_cullBuffers;
    // The subset's buffer stamp when each built and culling buffer was made.
    Array<uint32_t, kMemoryTagMeshes>               m_builtStamps;
    Array<uint32_t, kMemoryTagMeshes>               m_cullStamps;
};
