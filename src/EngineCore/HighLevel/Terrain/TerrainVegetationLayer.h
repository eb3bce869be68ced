#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainLayerMask.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
class GFXTexture;
class ObjectModel;

// Billboards of one texture (kind 0) or copies of one object model (kind 1) planted over the
// chunks the layer covers, each chunk weighted by its mask. Held by value in the terrain's
// array: owns its storage, moves as raw bytes, and is filled by Read or CopyFrom.
class TerrainVegetationLayer
{
public:
    enum Kind : uint8_t
    {
        kKindBillboards = 0,
        kKindModels     = 1,
    };
    enum Flag : uint8_t
    {
        kFlagHidden = 0x02,
    };
    // One instance of this frame: its world matrix row by row, then its colour with the
    // distance fade in the alpha byte.
    struct RenderEntry
    {
        float    matrix[16];
        uint32_t color;
    };

    TerrainVegetationLayer();
    ~TerrainVegetationLayer();
    TerrainVegetationLayer(const TerrainVegetationLayer&) = delete;
    TerrainVegetationLayer& operator=(const TerrainVegetationLayer&) = delete;

    // version is the terrain section's version byte; fields it does not hold keep their values.
    bool Read(File& file, uint8_t version);
    bool Write(File& file);
    // Meant for a fresh layer: the texture or model is shared with one more reference.
    bool CopyFrom(const TerrainVegetationLayer& other);

    uint8_t      kind;
    uint8_t      flags;
    uint8_t      textureFilteringMode; // not stored
    uint32_t     color;
    float        billboardWidth;
    float        billboardHeight;
    float        parameterA;
    float        viewDistance;
    float        drawingParameter;
    float        parameterB, parameterC, parameterD, parameterE, parameterF, parameterG;
    float        swayAmplitude;
    float        swaySpeed;
    float        parameterH, parameterI;
    float        rangeLower, rangeUpper;
    float        parameterJ, parameterK;
    uint32_t     maxVisibleInstances; // not stored
    String       name;

    GFXTexture*  GetTexture() const { return m_texture; }
    ObjectModel* GetObjectModel() const { return m_objectModel; }
    // A different texture or model replaces the current one (released) and takes a reference.
    void         SetTexture(GFXTexture* texture);
    void         SetObjectModel(ObjectModel* model);
    const TerrainLayerMask::ChunkList& GetChunks() const { return m_chunks; }
    TerrainLayerMask::ChunkList&       GetChunks() { return m_chunks; }
    TerrainLayerMask::MaskTable&       GetMasks() { return m_masks; }
    const TerrainLayerMask::MaskTable& GetMasks() const { return m_masks; }
    Array<RenderEntry, kMemoryTagTerrain>& GetRenderList() { return m_renderList; }

private:
    void ReleaseResources();

    GFXTexture*                           m_texture;
    ObjectModel*                          m_objectModel;
    TerrainLayerMask::ChunkList           m_chunks;
    TerrainLayerMask::MaskTable           m_masks;
    Array<RenderEntry, kMemoryTagTerrain> m_renderList;
};
