/*
 * Manages a terrain layer's two height map references and writes or copies the layer with its
 * chunk masks. Reference changes go through SetHeightMap, which the destructor and CopyFrom both
 * use, so the counts stay balanced.
 */
#include "EngineCore/HighLevel/Terrain/TerrainHeightMapLayer.h"
#include <cfloat>
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/LowLevel/Core/File.h"

TerrainHeightMapLayer::TerrainHeightMapLayer()
    : byte0(0), byte1(0), byte2(0), parameters{1.0f, 0.5f, FLT_MIN, FLT_MAX, FLT_MIN, FLT_MAX, 0, 0, 0, 0, 0, 0, 0, 0},
      m_heightMaps{nullptr, nullptr}
{
}

TerrainHeightMapLayer::~TerrainHeightMapLayer()
{
    SetHeightMap(0, nullptr);
    SetHeightMap(1, nullptr);
}

void TerrainHeightMapLayer::SetHeightMap(uint32_t slot, TerrainHeightMap* map)
{
    // Setting the same map again must stop here: releasing it first could drop its last reference
    // before AddRef.
    if (slot >= 2 || m_heightMaps[slot] == map) return;
    if (m_heightMaps[slot]) m_heightMaps[slot]->Release();
    m_heightMaps[slot] = map;
    if (map) map->AddRef();
}

bool TerrainHeightMapLayer::Write(File& file)
{
    file.WriteUInt8(byte1).WriteUInt8(byte2).WriteUInt8(byte0);
    for (float p : parameters) file.WriteFloat(p);
    for (TerrainHeightMap* map : m_heightMaps)
    {
        if (!map)
        {
            file.WriteUInt8(0);
            continue;
        }
        file.WriteUInt8(uint8_t(map->GetKind()));
        file.WriteString(map->GetName());
    }
    // Writing can alter the masks: one whose values are all 255 is emptied and stored as size 0,
    // which samples as 1.0 just the same.
    TerrainLayerMask::WriteChunks(file, m_chunks, m_masks);
    return true;
}

bool TerrainHeightMapLayer::CopyFrom(const TerrainHeightMapLayer& other)
{
    if (this == &other) return true;
    byte0 = other.byte0;
    byte1 = other.byte1;
    byte2 = other.byte2;
    for (uint32_t i = 0; i < kParameterCount; ++i) parameters[i] = other.parameters[i];
    // The maps themselves are shared with the other layer, while the masks below are duplicated.
    SetHeightMap(0, other.m_heightMaps[0]);
    SetHeightMap(1, other.m_heightMaps[1]);
    TerrainLayerMask::CopyChunks(other.m_chunks, other.m_masks, m_chunks, m_masks);
    return true;
}
