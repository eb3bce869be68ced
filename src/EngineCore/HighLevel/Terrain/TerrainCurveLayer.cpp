/*
 * Keeps one layer of terrain curves and moves it between memory and a binary record. Read and
 * Write walk the same field order: name, two bytes, texture names, values and colour, then counted
 * curves with their points, then counted indices, so a change to one needs the same change in the
 * other. Read and CopyFrom create their curves through AddCurve and fill them point by point. The
 * two resource references stay outside both the record and the copy and are released with the
 * layer.
 */
#include "EngineCore/HighLevel/Terrain/TerrainCurveLayer.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/File.h"

TerrainCurveLayer::TerrainCurveLayer()
    : byte0(0), byte1(0), color(0xFFFFFFFFu), value0(0.0f), value1(2.0f), value2(8.0f), m_resources{nullptr, nullptr}
{
}

TerrainCurveLayer::~TerrainCurveLayer()
{
    for (Resource*& r : m_resources)
    {
        if (r) r->Release();
        r = nullptr;
    }
}

Curve3D* TerrainCurveLayer::AddCurve()
{
    // The returned pointer points into m_curves' own storage, so adding or removing another curve
    // can leave it stale.
    const uint32_t index = m_curves.AddEmpty(true);
    return index == Array<Curve3D, kMemoryTagTerrain>::kInvalidIndex ? nullptr : &m_curves[index];
}

// Appends to whatever curves and indices the layer already holds, so it expects a fresh layer. It
// returns true even after a read error, so the caller has to look at the file's error state.
bool TerrainCurveLayer::Read(File& file, uint8_t version)
{
    file.ReadString(name);
    file.ReadUInt8(byte0).ReadUInt8(byte1);
    file.ReadString(texture0Name).ReadString(texture1Name);
    file.ReadFloat(value0).ReadColor(color);
    // Older records lack these two values, and the layer then keeps what it had, which is 2 and 8
    // after construction.
    if (version >= 35) file.ReadFloat(value1).ReadFloat(value2);
    uint16_t curveCount = 0;
    file.ReadUInt16(curveCount);
    // Every count is read off the data, so a damaged count ends at the data's end.
    for (uint32_t c = 0; c < curveCount && !file.HasError(); ++c)
    {
        uint8_t  storedType = 0;
        uint16_t points     = 0;
        file.ReadUInt8(storedType).ReadUInt16(points);
        if (file.HasError()) break;
        Curve3D* curve = AddCurve();
        if (curve) curve->SetType(Curve3D::kTypeCatmullRom);
        // The points are read even when no curve could be added, so that the file position stays
        // right for the next curve.
        for (uint32_t p = 0; p < points && !file.HasError(); ++p)
        {
            Vector3 position;
            file.ReadFloat(position.x).ReadFloat(position.y).ReadFloat(position.z);
            if (!file.HasError() && curve) curve->AddPoint(position);
        }
    }
    uint16_t indexCount = 0;
    if (!file.HasError()) file.ReadUInt16(indexCount);
    for (uint32_t i = 0; i < indexCount && !file.HasError(); ++i)
    {
        uint16_t index = 0;
        file.ReadUInt16(index);
        if (!file.HasError()) indices.Add(index);
    }
    return true;
}

bool TerrainCurveLayer::Write(File& file)
{
    file.WriteString(name);
    file.WriteUInt8(byte0).WriteUInt8(byte1);
    file.WriteString(texture0Name).WriteString(texture1Name);
    // value1 and value2 are written unconditionally, so the record has the layout that Read
    // expects from version 35 on.
    file.WriteFloat(value0).WriteColor(color).WriteFloat(value1).WriteFloat(value2);
    // The counts are 16-bit: what lies beyond them is not written, so the record stays whole.
    const uint32_t curveCount = m_curves.GetCount() < 0xFFFF ? m_curves.GetCount() : 0xFFFF;
    file.WriteUInt16(uint16_t(curveCount));
    for (uint32_t c = 0; c < curveCount; ++c)
    {
        const Curve3D& curve  = m_curves[c];
        const uint32_t points = curve.GetPointCount() < 0xFFFF ? curve.GetPointCount() : 0xFFFF;
        file.WriteUInt8(curve.GetType()).WriteUInt16(uint16_t(points));
        for (uint32_t p = 0; p < points; ++p)
        {
            const Vector3& v = curve.GetPoint(p).position;
            file.WriteFloat(v.x).WriteFloat(v.y).WriteFloat(v.z);
        }
    }
    const uint32_t indexCount = indices.GetCount() < 0xFFFF ? indices.GetCount() : 0xFFFF;
    file.WriteUInt16(uint16_t(indexCount));
    for (uint32_t i = 0; i < indexCount; ++i) file.WriteUInt16(uint16_t(indices[i]));
    return true;
}

bool TerrainCurveLayer::CopyFrom(const TerrainCurveLayer& other)
{
    // Without this test a self-copy would empty m_curves below before reading from it.
    if (this == &other) return true;
    byte0        = other.byte0;
    byte1        = other.byte1;
    texture0Name = other.texture0Name;
    texture1Name = other.texture1Name;
    color        = other.color;
    value0       = other.value0;
    value1       = other.value1;
    value2       = other.value2;
    name         = other.name;
    indices.Copy(other.indices);
    m_curves.RemoveAll(true);
    for (const Curve3D& source : other.m_curves)
    {
        Curve3D* curve = AddCurve();
        if (!curve) break;
        curve->SetType(source.GetType());
        for (uint32_t p = 0; p < source.GetPointCount(); ++p) curve->AddPoint(source.GetPoint(p).position);
        // The copy's bounds follow its points; its length cache is rebuilt as the source's was.
        if (source.GetFlags() & Curve3D::kFlagLengthsValid) curve->ComputeLengths();
    }
    return true;
}
