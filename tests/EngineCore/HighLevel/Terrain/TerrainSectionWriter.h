/*
 * Builds terrain section bytes by concatenating strings, so a test can describe a section as plain
 * structs and hand the reader the result. SectionBody is the outermost step: it turns the chunks
 * into records itself, but takes layers and the tree as strings encoded beforehand, for instance
 * by VegetationLayerRecord and TreeBody. Those helpers receive their own version argument, which
 * has to equal the section's version or the layouts disagree. Field order and the version tests
 * are the format here, so moving an append changes what the reader sees.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"

// Terrain sections as an engine of a given version wrote them, built field by field from the
// section's layout so that the reader is checked against the format, not against its writer.
inline std::string Section(const std::string& body) { return U32(uint32_t(body.size())) + body; }
inline std::string Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return F32(x0) + F32(y0) + F32(z0) + F32(x1) + F32(y1) + F32(z1);
}

// A float-height grid of n x n samples with every normal stored in full: sample (z i, x j)
// gets height(i, j) and the normal (0, 127, 0) unless given.
template <typename Height>
std::string GridRecord(uint8_t n, Height height, int8_t nx = 0, int8_t ny = 127, int8_t nz = 0)
{
    // The sample count fits 16 bits for any n, since 255 * 255 is 65025.
    std::string r = U8(0) + U8(n) + U8(1) + U8(0) + U8(0) + U16(uint16_t(n * n));
    // The first argument of height runs fastest: with n = 3, sample 5 calls height(2, 1). With n =
    // 0 the loop body never runs, so there is no division by zero.
    for (uint32_t s = 0; s < uint32_t(n) * n; ++s)
        r += F32(height(s % n, s / n)) + U8(uint8_t(nx)) + U8(uint8_t(ny)) + U8(uint8_t(nz));
    return r;
}

struct TestInstance
{
    float    x, y, z;
    uint32_t color; // 0xRRGGBBAA, alpha the scale
};
struct TestVegetationEntry
{
    uint32_t                  key;
    std::vector<TestInstance> instances;
};
struct TestChunk
{
    uint32_t                         flags;
    float                            x0, z0, size; // box x0..x0+size, y -1..1, z0..z0+size
    std::string                      grid;
    std::string                      names[3];
    std::vector<TestVegetationEntry> vegetation;
};

inline std::string ChunkRecord(const TestChunk& c, uint8_t version)
{
    std::string r = U32(c.flags) + F32(c.x0 + c.size / 2) + F32(0) + F32(c.z0 + c.size / 2);
    r += Box(c.x0, -1, c.z0, c.x0 + c.size, 1, c.z0 + c.size);
    // A chunk without a grid still needs a grid record to keep later fields in place, so it gets
    // the header of a 0 x 0 grid and no samples.
    r += c.grid.empty() ? GridRecord(0, [](int, int) { return 0.0f; }) : c.grid;
    r += Str(c.names[0]) + Str(c.names[1]);
    if (version >= 18) r += Str(c.names[2]);
    r += U32(uint32_t(c.vegetation.size()));
    for (const TestVegetationEntry& e : c.vegetation)
    {
        r += U32(e.key) + U32(uint32_t(e.instances.size()));
        for (const TestInstance& i : e.instances)
        {
            r += F32(i.x) + F32(i.y) + F32(i.z);
            // The explicit length keeps the embedded zero bytes, which would otherwise end the
            // string at the first one. The nine bytes form a 3 x 3 identity matrix with 127 for
            // one.
            r += std::string("\x7f\0\0\0\x7f\0\0\0\x7f", 9);
            if (version <= 29) r += U8(uint8_t(i.color & 0xFF));
            // For color 0x336699CC, versions up to 29 get the byte 0xCC and then 0x33669911, so a
            // reader that takes the scale from the color's low byte is caught. From 30 on the
            // color is written whole.
            r += U32(version <= 29 ? (i.color & 0xFFFFFF00u) | 0x11u : i.color); // the stored alpha is replaced up to 29
        }
    }
    return r;
}

// A vegetation layer record of kind 2 (no resource) listing the chunks, all fields 1.0.
inline std::string VegetationLayerRecord(uint8_t version, const std::vector<uint16_t>& chunks)
{
    std::string r = U8(2) + U8(0) + U32(0x808080FFu);
    // Only the number of floats matters because they share one value: version 1 has 5, version 20
    // has 11 and version 39 has 19.
    int         floats = 5 + (version >= 2 ? 2 : 0) + (version >= 21 ? 2 : 0) + (version >= 37 ? 1 : 0) + (version >= 29 ? 4 : 0) +
                 (version >= 3 ? 2 : 0) + (version >= 20 ? 2 : 0) + (version >= 33 ? 1 : 0);
    for (int i = 0; i < floats; ++i) r += F32(1.0f);
    r += U16(uint16_t(chunks.size()));
    for (uint16_t c : chunks) r += U16(c) + (version >= 27 ? U8(0) : std::string());
    if (version >= 36) r += Str("layer");
    return r;
}

struct TestTreeNode
{
    int32_t     parent, chunk;
    uint32_t    flags;
    std::string names[3];
    int32_t     children[4];
    float       box[6];
};

inline std::string TreeBody(const std::vector<uint16_t>& roots, const std::vector<TestTreeNode>& nodes, uint8_t version)
{
    std::string r = U16(uint16_t(roots.size()));
    for (uint16_t root : roots) r += U16(root);
    r += U16(uint16_t(nodes.size()));
    for (const TestTreeNode& n : nodes)
    {
        r += U32(uint32_t(n.parent)) + U32(uint32_t(n.chunk)) + U32(n.flags);
        // A node that refers to a chunk ends here, so its box, names and children are never read
        // and may stay unset.
        if (n.chunk >= 0) continue;
        for (float f : n.box) r += F32(f);
        r += Str(n.names[0]) + Str(n.names[1]);
        if (version > 17) r += Str(n.names[2]);
        for (int32_t c : n.children) r += U32(uint32_t(c));
    }
    return r;
}

struct TestSection
{
    // The default takes the newest layout at each version test in SectionBody and ChunkRecord.
    uint8_t                  version = 39;
    float                    box[6]  = {0, 0, 0, 0, 0, 0};
    // Written as given and not derived from the chunks, so a test that needs a matching grid sets
    // them itself.
    uint16_t                 columns = 0, rows = 0;
    uint8_t                  nodeMeshResolution = 7;
    uint16_t                 settings[3] = {11, 12, 13};
    std::vector<TestChunk>   chunks;
    std::string              heightMapLayers = U16(0);
    uint32_t                 colors[4] = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    std::string              materialLayers = U16(0);
    std::vector<std::string> vegetationLayers;
    std::string              curveLayers = U16(0);
    std::string              tree; // the tree section's body; empty: none written from 12 on
    bool                     writeTree = true;
    uint32_t                 flags     = 0;
};

inline std::string SectionBody(const TestSection& s)
{
    const uint8_t v = s.version;
    std::string   header;
    if (v > 10) header += Box(s.box[0], s.box[1], s.box[2], s.box[3], s.box[4], s.box[5]);
    header += U16(uint16_t(s.chunks.size()));
    if (v > 10) header += U16(s.columns) + U16(s.rows);
    if (v > 30) header += U8(s.nodeMeshResolution);
    if (v > 33) header += U16(s.settings[0]);
    if (v > 37) header += U16(s.settings[1]) + U16(s.settings[2]);
    for (const TestChunk& c : s.chunks) header += ChunkRecord(c, v);
    std::string colors;
    // Versions 4 to 25 store three colors, starting at colors[1]; from 26 on all four are stored,
    // and up to 3 none.
    for (int i = v > 25 ? 0 : 1; v > 3 && i < 4; ++i) colors += U32(s.colors[i]);
    std::string vegetation = U16(uint16_t(s.vegetationLayers.size()));
    for (const std::string& layer : s.vegetationLayers) vegetation += layer;
    // The version byte stands before the first size prefix, and the colors share one section with
    // the material layers.
    std::string r = U8(v) + Section(header) + Section(s.heightMapLayers) + Section(colors + s.materialLayers) + Section(vegetation);
    if (v > 31) r += Section(s.curveLayers);
    // With writeTree set, an empty tree still writes a size of 0; clearing writeTree leaves out
    // the size as well.
    if (v > 11 && s.writeTree) r += Section(s.tree);
    if (v > 16) r += U32(s.flags);
    return r;
}
