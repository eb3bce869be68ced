/*
 * Loads, saves and copies one material layer of a terrain, from its plain values to the chunks it
 * covers and their masks. Read accepts several record layouts, picked by the version byte, while
 * Write produces a single layout with all the optional fields, so its output has to be read back
 * with a version of at least 28. Both walk the fields in the same order, and a change to one needs
 * the same change in the other.
 */
#include "EngineCore/HighLevel/Terrain/TerrainMaterialLayer.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace
{
// Three 32-bit words that the oldest layout stored after the vectors.
constexpr uint32_t kOldUnusedBytes = 12;
} // namespace

// These values stand in for whatever an older record lacks, since Read leaves a field alone when
// the version does not hold it.
TerrainMaterialLayer::TerrainMaterialLayer()
    : byte0(0), byte1(0), byte2(0), color(0xFFFFFFFFu), vector0{0.0f, 0.0f}, vector1{1.0f, 1.0f}, value0(0.0f), rangeLower(-10000.0f),
      rangeUpper(10000.0f), value5(0.0f), value6(0.0f), value1(0.0f), value2(1.0f), value3(0.0f), value4(0.0f), option(0),
      m_resources{nullptr, nullptr}
{
}

TerrainMaterialLayer::~TerrainMaterialLayer()
{
    for (Resource*& r : m_resources)
    {
        if (r) r->Release();
        r = nullptr;
    }
}

// Returns true even when the data runs out; the caller learns of that from file.HasError().
bool TerrainMaterialLayer::Read(File& file, uint8_t version)
{
    // byte2 sits between the other two in the record, so a version 5 record holds byte0 and byte1
    // side by side.
    file.ReadUInt8(byte0);
    if (version >= 6) file.ReadUInt8(byte2);
    file.ReadUInt8(byte1);
    file.ReadString(texture0Name).ReadString(texture1Name);
    if (file.HasError()) return true; // a name longer than the data ends the record
    file.ReadFloat(vector0[0]).ReadFloat(vector0[1]).ReadFloat(vector1[0]).ReadFloat(vector1[1]);
    // A version 3 record, for example, has 16 bytes of vectors, then these 12 to step over, then
    // the chunk list.
    if (version <= 3) file.SetPosition(file.GetPosition() + kOldUnusedBytes);
    if (version >= 7) file.ReadFloat(value1).ReadFloat(value2).ReadFloat(value3);
    if (version >= 8) file.ReadFloat(value4);
    if (version >= 24) file.ReadFloat(rangeLower).ReadFloat(rangeUpper).ReadFloat(value5).ReadFloat(value6).ReadFloat(value0);
    if (version >= 25) file.ReadUInt16(option);
    if (file.HasError()) return true;
    // Below version 28 the record lists chunk indices alone, without masks.
    TerrainLayerMask::ReadChunks(file, version >= 28, m_chunks, m_masks);
    if (version >= 15 && !file.HasError()) file.ReadString(name);
    if (version >= 16 && !file.HasError()) file.ReadColor(color);
    return true;
}

bool TerrainMaterialLayer::Write(File& file)
{
    file.WriteUInt8(byte0).WriteUInt8(byte2).WriteUInt8(byte1);
    file.WriteString(texture0Name).WriteString(texture1Name);
    file.WriteFloat(vector0[0]).WriteFloat(vector0[1]).WriteFloat(vector1[0]).WriteFloat(vector1[1]);
    file.WriteFloat(value1).WriteFloat(value2).WriteFloat(value3).WriteFloat(value4);
    file.WriteFloat(rangeLower).WriteFloat(rangeUpper).WriteFloat(value5).WriteFloat(value6).WriteFloat(value0);
    file.WriteUInt16(option);
    TerrainLayerMask::WriteChunks(file, m_chunks, m_masks);
    file.WriteString(name);
    file.WriteColor(color);
    return true;
}

bool TerrainMaterialLayer::CopyFrom(const TerrainMaterialLayer& other)
{
    if (this == &other) return true;
    byte0        = other.byte0;
    byte1        = other.byte1;
    byte2        = other.byte2;
    texture0Name = other.texture0Name;
    texture1Name = other.texture1Name;
    color        = other.color;
    vector0[0]   = other.vector0[0];
    vector0[1]   = other.vector0[1];
    vector1[0]   = other.vector1[0];
    vector1[1]   = other.vector1[1];
    value0       = other.value0;
    rangeLower   = other.rangeLower;
    rangeUpper   = other.rangeUpper;
    value5       = other.value5;
    value6       = other.value6;
    value1       = other.value1;
    value2       = other.value2;
    value3       = other.value3;
    value4       = other.value4;
    option       = other.option;
    name         = other.name;
    TerrainLayerMask::CopyChunks(other.m_chunks, other.m_masks, m_chunks, m_masks);
    return true;
}
