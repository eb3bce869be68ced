#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Curve3D.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
class Resource;

// Curves drawn over the terrain with two texture names and a colour. Held by value in the
// terrain's array: owns its curves and moves as raw bytes. Curves read back are Catmull-Rom
// whatever type they were written with.
class TerrainCurveLayer
{
public:
    TerrainCurveLayer();
    ~TerrainCurveLayer();
    TerrainCurveLayer(const TerrainCurveLayer&) = delete;
    TerrainCurveLayer& operator=(const TerrainCurveLayer&) = delete;

    bool Read(File& file, uint8_t version);
    bool Write(File& file);
    // Every field but the two resource references; curves keep their type, points and lengths.
    bool CopyFrom(const TerrainCurveLayer& other);

    // A new empty curve at the end, or null when the array cannot grow.
    Curve3D* AddCurve();
    uint32_t GetCurveCount() const { return m_curves.GetCount(); }
    // The later curves move down; nothing for an index past the curves.
    void     RemoveCurve(uint32_t index) { m_curves.RemoveAt(index); }
    Curve3D& GetCurve(uint32_t index) { return m_curves[index]; }
    const Curve3D& GetCurve(uint32_t index) const { return m_curves[index]; }

    uint8_t  byte0, byte1;
    String   texture0Name;
    String   texture1Name;
    uint32_t color;
    float    value0, value1, value2;
    Array<uint32_t, kMemoryTagTerrain> indices; // stored as 16-bit values
    String   name;

    Resource* GetResource(uint32_t which) const { return which < 2 ? m_resources[which] : nullptr; }

private:
    Resource*                         m_resources[2];
    Array<Curve3D, kMemoryTagTerrain> m_curves;
};
