// The terrain's editing operations: chunks, layers, vegetation instances and the geometric
// queries an authoring host needs. The player itself calls none of them. Every index is
// checked against its array, including the ones the host is expected to keep in range: its
// values come from outside.
#include <cfloat>
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Curve3D.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

namespace
{
// The layer records and chunk entries own their storage and move as raw bytes.
template <typename T>
void SwapBytes(T& a, T& b)
{
    // Copying a region onto itself with memcpy is undefined, so a self-swap stops here. No
    // constructor or destructor runs in the exchange, so each owned block or reference still has
    // exactly one owner afterwards.
    if (&a == &b) return;
    alignas(T) unsigned char held[sizeof(T)];
    std::memcpy(static_cast<void*>(held), static_cast<const void*>(&a), sizeof(T));
    std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof(T));
    std::memcpy(static_cast<void*>(&b), static_cast<const void*>(held), sizeof(T));
}

// Moves a chunk's vegetation entry from key `from` to key `to` (last sort point and
// instances); dropped when `to` is a key already or cannot be inserted.
void MoveVegetationKey(TerrainChunk::VegetationTable& table, uint32_t from, uint32_t to)
{
    uint32_t at = 0;
    if (!table.Find(from, at)) return;
    // When the target key is taken or cannot be inserted, the source entry goes too, together with
    // its instances, so no entry stays behind under the old number.
    if (table.Find(to, at) || !table.AddEmpty(to))
    {
        table.Remove(from);
        return;
    }
    // Both entries are looked up after the insertion, because inserting may move the table's
    // storage. After the swap the old key holds the fresh empty entry, so removing it leaves the
    // moved instances alone.
    SwapBytes(*table.Get(to), *table.Get(from));
    table.Remove(from);
}

// The material counterpart of MoveVegetationKey, with a single byte as the value. The byte is
// copied out first because the pointer leads into the table and is no longer valid once the key is
// removed. If the new key exists already, its byte stays and the moved one is dropped.
void MoveMaterialKey(TerrainChunk::MaterialLayerTable& table, uint32_t from, uint32_t to)
{
    const uint8_t* value = table.Get(from);
    if (!value) return;
    const uint8_t held = *value;
    table.Remove(from);
    uint32_t at = 0;
    if (!table.Find(to, at)) table.Add(to, held);
}

// Keeps a layer's chunk list and its per-chunk masks in step. The mask is removed even when the
// list did not name the chunk.
void RemoveChunkFromList(TerrainLayerMask::ChunkList& chunks, TerrainLayerMask::MaskTable& masks, uint32_t chunk)
{
    const uint32_t at = chunks.Find(chunk);
    if (at != TerrainLayerMask::ChunkList::kInvalidIndex) chunks.RemoveAt(at);
    masks.Remove(chunk);
}

// A chunk that is already listed is left alone, so its existing mask is kept and the list stays
// free of duplicates. The mask is added after the list entry, so a list that cannot grow leaves no
// mask behind.
void AddChunkToList(TerrainLayerMask::ChunkList& chunks, TerrainLayerMask::MaskTable& masks, uint32_t chunk)
{
    if (chunks.Find(chunk) != TerrainLayerMask::ChunkList::kInvalidIndex) return;
    if (chunks.Add(chunk) == TerrainLayerMask::ChunkList::kInvalidIndex) return;
    masks.AddEmpty(chunk);
}

// Vegetation and material layers are both keyed by their index in each chunk they cover (the
// chunk's vegetation entries, its material bytes); `tableOf` gives a chunk's table of the kind
// and `moveKey` moves one key of it. The layer lists the chunks it covers.
TerrainChunk::VegetationTable&    VegetationOf(TerrainChunk& chunk) { return chunk.GetVegetation(); }
TerrainChunk::MaterialLayerTable& MaterialLayersOf(TerrainChunk& chunk) { return chunk.GetMaterialLayers(); }

// Removing layer `a` drops its key from the chunks it covers and moves the keys of every later
// layer down one, so that each chunk's keys keep naming the same layers.
template <typename Layers, typename Chunks, typename TableOf, typename MoveKey>
void RemoveKeyedLayer(Layers& layers, Chunks& chunks, uint32_t a, TableOf tableOf, MoveKey moveKey)
{
    const uint32_t count = layers.GetCount();
    if (a >= count) return;
    // The layer's list holds plain indices that may lie past the current chunk array, so each is
    // checked before use.
    for (uint32_t c : layers[a].GetChunks())
        if (c < chunks.GetCount()) tableOf(chunks[c]).Remove(a);
    // The order must ascend, because every move needs the slot below it to be free. Removing layer
    // 1 of 4 drops key 1, then moves 2 to 1 and 3 to 2. Going downwards, 3 to 2 would meet a
    // chunk's key 2 still in place, and the moved entry would be lost.
    for (uint32_t b = a + 1; b < count; ++b)
        for (uint32_t c : layers[b].GetChunks())
            if (c < chunks.GetCount()) moveKey(tableOf(chunks[c]), b, b - 1);
    // The record goes last, since the loops above read the chunk lists of the layers at their old
    // indices.
    layers.RemoveAt(a);
}

// Enters the relation on both sides: the layer's index becomes a key in the chunk's table, and the
// chunk joins the layer's list with an empty mask. It returns false, with the list untouched, for
// an index out of range, a key that is there already or a table that cannot grow.
template <typename Layers, typename Chunks, typename TableOf>
bool AddChunkToKeyedLayer(Layers& layers, Chunks& chunks, uint32_t chunk, uint32_t layer, TableOf tableOf)
{
    if (chunk >= chunks.GetCount() || layer >= layers.GetCount()) return false;
    auto&    table = tableOf(chunks[chunk]);
    uint32_t at    = 0;
    if (table.Find(layer, at) || !table.AddEmpty(layer)) return false;
    AddChunkToList(layers[layer].GetChunks(), layers[layer].GetMasks(), chunk);
    return true;
}

template <typename Layers, typename Chunks, typename TableOf>
void RemoveChunkFromKeyedLayer(Layers& layers, Chunks& chunks, uint32_t chunk, uint32_t layer, TableOf tableOf)
{
    if (layer >= layers.GetCount()) return;
    // A chunk index past the array has no table to clean but is still taken out of the layer's
    // list below, which lets a leftover index be removed.
    if (chunk < chunks.GetCount()) tableOf(chunks[chunk]).Remove(layer);
    RemoveChunkFromList(layers[layer].GetChunks(), layers[layer].GetMasks(), chunk);
}

// Packs an axis component from -1..1 into -127..127. For example 0.5 gives 63.5 and is stored as
// 63, -0.5 becomes -63, and -2 is held at -127. The value -128 is not produced, so the range is
// symmetric.
int8_t AxisByte(float component)
{
    const float scaled = 127.0f * component;
    // The negated comparison is true for not-a-number as well as for low values. The inner
    // self-comparison then tells them apart, giving 0 for not-a-number. Both limits must come
    // before the cast, which is undefined for values an int cannot hold.
    if (!(scaled > -127.0f)) return scaled == scaled ? int8_t(-127) : int8_t(0);
    if (scaled >= 127.0f) return 127;
    return int8_t(int(scaled)); // truncated toward zero
}

// Packs a scale from 0..1 into a byte by truncation: 0.5 gives 127.5 and is stored as 127, while 1
// and above give 255. Zero, negative values and not-a-number give 0 through the negated
// comparison.
uint8_t ScaleByte(float scale)
{
    if (scale >= 1.0f) return 255;
    const float scaled = scale * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    return uint8_t(int(scaled));
}

// Sets or clears one bit of a material layer's first flag byte; no such layer, no change.
void SetMaterialLayerBit(Array<TerrainMaterialLayer, kMemoryTagTerrain>& layers, uint32_t layer, uint8_t mask, bool on)
{
    if (layer >= layers.GetCount()) return;
    uint8_t& b = layers[layer].byte1;
    b          = on ? uint8_t(b | mask) : uint8_t(b & ~mask);
}
} // namespace

// ---------------------------------------------------------------- chunks

void Terrain::RemoveChunk(uint32_t chunk)
{
    if (chunk >= m_chunks.GetCount()) return;
    // The chunks behind this one move down one index, so indices a caller still holds past it have
    // to be lowered by one.
    m_chunks.RemoveAt(chunk);
    // The list names chunks by index; the next update fills it again.
    m_visibleChunks.RemoveAll(false);
}

// Removes from the end, so no remaining chunk has to move down on the way.
void Terrain::RemoveAllChunks()
{
    while (!m_chunks.IsEmpty()) RemoveChunk(m_chunks.GetCount() - 1);
}

// Changes the chunk's own box and leaves the terrain's box as it is. FindChunkAtPoint tests a
// point against both, so the two should be kept consistent.
void Terrain::SetChunkBox(uint32_t chunk, const BoundingBox& box)
{
    if (chunk < m_chunks.GetCount()) m_chunks[chunk].SetBox(box);
}

// Moves the chunk's object in global space and does not touch the chunk's box. A chunk without an
// object is left as it is.
void Terrain::SetChunkPosition(uint32_t chunk, const Vector3& position)
{
    if (chunk >= m_chunks.GetCount()) return;
    Object* object = m_chunks[chunk].GetObject();
    if (object) object->GetTransform().SetTranslation(position, Transform::kGlobalSpace);
}

void Terrain::SetChunkTextureName(uint32_t chunk, uint32_t layer, const String& name)
{
    if (chunk >= m_chunks.GetCount()) return;
    TerrainChunk& c       = m_chunks[chunk];
    const String& current = c.GetTextureName(layer);
    FileManager*  files   = Kernel::GetInstance().GetFileManager();
    // The old file must be unloaded before the setters below replace the name, which is what
    // identifies it. Any layer number other than 0 and 1 ends up setting texture name 2.
    if (files && !current.IsEmpty()) files->UnloadFile(current);
    if (layer == 0) c.SetTexture0Name(name);
    else if (layer == 1) c.SetTexture1Name(name);
    else c.SetTexture2Name(name);
}

void Terrain::SetChunkMesh(uint32_t chunk, GFXMesh* mesh)
{
    if (chunk < m_chunks.GetCount()) m_chunks[chunk].SetMesh(mesh);
}

// ---------------------------------------------------------------- height-map layers

void Terrain::RemoveHeightMapLayer(uint32_t layer)
{
    // The layer's destructor releases its height maps and frees its masks and chunk list.
    if (layer < m_heightMapLayers.GetCount()) m_heightMapLayers.RemoveAt(layer);
}

void Terrain::RemoveAllHeightMapLayers()
{
    while (!m_heightMapLayers.IsEmpty()) RemoveHeightMapLayer(m_heightMapLayers.GetCount() - 1);
}

// Empties the list and the masks together, because a mask belongs to a listed chunk. The layer
// itself, with its height maps and parameters, stays.
void Terrain::ClearHeightMapLayerChunks(uint32_t layer)
{
    if (layer >= m_heightMapLayers.GetCount()) return;
    m_heightMapLayers[layer].GetChunks().RemoveAll(false);
    m_heightMapLayers[layer].GetMasks().Empty(false);
}

void Terrain::SetHeightMapLayerByte1(uint32_t layer, uint8_t value)
{
    if (layer < m_heightMapLayers.GetCount()) m_heightMapLayers[layer].byte1 = value;
}

void Terrain::SetHeightMapLayerByte2(uint32_t layer, uint8_t value)
{
    if (layer < m_heightMapLayers.GetCount()) m_heightMapLayers[layer].byte2 = value;
}

void Terrain::SetHeightMapLayerParameterAt(uint32_t layer, uint32_t i, float value)
{
    if (layer < m_heightMapLayers.GetCount() && i < TerrainHeightMapLayer::kParameterCount) m_heightMapLayers[layer].parameters[i] = value;
}

// Addresses parameters 6 to 13 by 0 to 7, so j = 3 sets parameter 9. The limit on j also keeps the
// addition from wrapping: j = 0xFFFFFFFA would otherwise come out as parameter 0.
void Terrain::SetHeightMapLayerParameter(uint32_t layer, uint32_t j, float value)
{
    if (j < 8) SetHeightMapLayerParameterAt(layer, 6 + j, value);
}

void Terrain::SetHeightMapLayerHeightMap(uint32_t layer, uint32_t slot, TerrainHeightMap* map)
{
    if (layer < m_heightMapLayers.GetCount()) m_heightMapLayers[layer].SetHeightMap(slot, map);
}

// Takes the layer first and the chunk second, whereas the vegetation and material versions take
// the chunk first. Both are plain integers, so the compiler does not notice a mix-up.
void Terrain::AddChunkToHeightMapLayer(uint32_t layer, uint32_t chunk)
{
    if (layer >= m_heightMapLayers.GetCount()) return;
    TerrainHeightMapLayer& l = m_heightMapLayers[layer];
    AddChunkToList(l.GetChunks(), l.GetMasks(), chunk);
}

void Terrain::RemoveChunkFromHeightMapLayer(uint32_t layer, uint32_t chunk)
{
    if (layer >= m_heightMapLayers.GetCount()) return;
    TerrainHeightMapLayer& l = m_heightMapLayers[layer];
    RemoveChunkFromList(l.GetChunks(), l.GetMasks(), chunk);
}

// ---------------------------------------------------------------- vegetation layers

void Terrain::RemoveVegetationLayer(uint32_t a)
{
    // Each chunk's instances travel with their key, so later layers keep their plants under their
    // new, lower index.
    RemoveKeyedLayer(m_vegetationLayers, m_chunks, a, VegetationOf, MoveVegetationKey);
}

void Terrain::RemoveAllVegetationLayers()
{
    while (!m_vegetationLayers.IsEmpty()) RemoveVegetationLayer(m_vegetationLayers.GetCount() - 1);
}

// Swapping the records also swaps the layers' chunk lists, so every chunk's keys must be exchanged
// to match. A chunk may hold both keys, one or neither, and each case is treated separately.
void Terrain::SwapVegetationLayers(uint32_t a, uint32_t b)
{
    if (a >= m_vegetationLayers.GetCount() || b >= m_vegetationLayers.GetCount()) return;
    if (a != b)
        for (TerrainChunk& chunk : m_chunks)
        {
            TerrainChunk::VegetationTable& table = chunk.GetVegetation();
            TerrainChunkVegetation*        ea    = table.Get(a);
            TerrainChunkVegetation*        eb    = table.Get(b);
            if (ea && eb)
            {
                // Exchanges the instances alone: each entry's last sort point stays with its key.
                SwapBytes(ea->instances, eb->instances);
                continue;
            }
            if (!ea && !eb) continue;
            // One key exists, so its entry moves to the other number. Swapping layers 2 and 5 in a
            // chunk that has key 2 gives from = 2 and to = 5.
            const uint32_t from = ea ? a : b, to = ea ? b : a;
            // The moved key starts a new sort.
            if (table.AddEmpty(to)) SwapBytes(table.Get(to)->instances, table.Get(from)->instances);
            // The old key goes whether or not the new one could be inserted, since it would
            // otherwise name the wrong layer after the swap.
            table.Remove(from);
        }
    if (a != b) SwapBytes(m_vegetationLayers[a], m_vegetationLayers[b]);
    // The render lists moved with the records, so both are emptied rather than carried over the
    // swap. This happens for a == b as well.
    m_vegetationLayers[a].GetRenderList().RemoveAll(true);
    m_vegetationLayers[b].GetRenderList().RemoveAll(true);
}

bool Terrain::AddChunkToVegetationLayer(uint32_t chunk, uint32_t layer)
{
    return AddChunkToKeyedLayer(m_vegetationLayers, m_chunks, chunk, layer, VegetationOf);
}

void Terrain::RemoveChunkFromVegetationLayer(uint32_t chunk, uint32_t layer)
{
    RemoveChunkFromKeyedLayer(m_vegetationLayers, m_chunks, chunk, layer, VegetationOf);
}

// Removes the instances but keeps the entry, so the chunk still belongs to the layer and can take
// new instances. RemoveChunkFromVegetationLayer is the call that ends the membership.
void Terrain::ClearChunkVegetation(uint32_t chunk, uint32_t layer)
{
    if (chunk >= m_chunks.GetCount()) return;
    TerrainChunkVegetation* entry = m_chunks[chunk].GetVegetation().Get(layer);
    if (entry) entry->instances.RemoveAll(false);
}

// The chunk must have been added to the layer with AddChunkToVegetationLayer before; without an
// entry for the layer nothing is stored and the result is false.
bool Terrain::AddVegetationInstance(uint32_t chunk, uint32_t layer, const Vector3& position, const Vector3& xAxis, const Vector3& yAxis,
                                    const Vector3& zAxis, float scale, uint32_t color)
{
    if (chunk >= m_chunks.GetCount()) return false;
    TerrainChunkVegetation* entry = m_chunks[chunk].GetVegetation().Get(layer);
    if (!entry) return false;
    TerrainVegetationInstance instance;
    instance.position[0] = position.x;
    instance.position[1] = position.y;
    instance.position[2] = position.z;
    const Vector3* axes[3] = {&xAxis, &yAxis, &zAxis};
    // The three axes are stored one after another: bytes 0 to 2 hold the x axis, 3 to 5 the y axis
    // and 6 to 8 the z axis. Components are expected within -1..1, and AxisByte limits anything
    // beyond.
    for (int i = 0; i < 3; ++i)
    {
        instance.orientation[i * 3 + 0] = AxisByte(axes[i]->x);
        instance.orientation[i * 3 + 1] = AxisByte(axes[i]->y);
        instance.orientation[i * 3 + 2] = AxisByte(axes[i]->z);
    }
    // The lowest byte of the colour is replaced by the packed scale, so whatever the caller passed
    // there is lost. Colour 0x11223344 with scale 0.5 is stored as 0x1122337F.
    instance.color        = (color & 0xFFFFFF00u) | ScaleByte(scale);
    instance.sortDistance = 0.0f;
    return entry->instances.Add(instance) != Array<TerrainVegetationInstance>::kInvalidIndex;
}

// Later instances of the entry move down one, so a host removing several items by index should go
// from the highest to the lowest.
void Terrain::RemovePlacedItem(uint32_t chunk, uint32_t layer, uint32_t item)
{
    if (chunk >= m_chunks.GetCount()) return;
    TerrainChunkVegetation* entry = m_chunks[chunk].GetVegetation().Get(layer);
    if (entry) entry->instances.RemoveAt(item); // RemoveAt ignores an item past the end
}

void Terrain::SetVegetationLayerTexture(uint32_t layer, GFXTexture* texture)
{
    if (layer < m_vegetationLayers.GetCount()) m_vegetationLayers[layer].SetTexture(texture);
}

void Terrain::SetVegetationLayerModel(uint32_t layer, ObjectModel* model)
{
    if (layer < m_vegetationLayers.GetCount()) m_vegetationLayers[layer].SetObjectModel(model);
}

// The field setters of the layers: each stores what it names when the index is in range.
#define VEK_TERRAIN_LAYER_SETTER(Layers, Function, Field)                   \
    void Terrain::Function(uint32_t layer, decltype(Layers[0].Field) value) \
    {                                                                       \
        if (layer < Layers.GetCount()) Layers[layer].Field = value;         \
    }
// The parameter type comes from decltype, which does not evaluate Layers[0], so an empty array is
// no problem. Changing a field's type changes the setter's signature here, and its declaration in
// the class has to follow.
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerKind, kind)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerColour, color)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerParameterA, parameterA)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerViewDistance, viewDistance)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerDrawingParameter, drawingParameter)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerParameterB, parameterB)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerParameterG, parameterG)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerSwayAmplitude, swayAmplitude)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerSwaySpeed, swaySpeed)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerParameterH, parameterH)
VEK_TERRAIN_LAYER_SETTER(m_vegetationLayers, SetVegetationLayerParameterI, parameterI)
VEK_TERRAIN_LAYER_SETTER(m_materialLayers, SetMaterialLayerByte2, byte2)
VEK_TERRAIN_LAYER_SETTER(m_materialLayers, SetMaterialLayerColour, color)
VEK_TERRAIN_LAYER_SETTER(m_materialLayers, SetMaterialLayerValue0, value0)
VEK_TERRAIN_LAYER_SETTER(m_materialLayers, SetMaterialLayerOption, option)
#undef VEK_TERRAIN_LAYER_SETTER

void Terrain::SetVegetationLayerBillboardSize(uint32_t layer, float width, float height)
{
    if (layer >= m_vegetationLayers.GetCount()) return;
    m_vegetationLayers[layer].billboardWidth  = width;
    m_vegetationLayers[layer].billboardHeight = height;
}

void Terrain::SetVegetationLayerParametersCToF(uint32_t layer, float c, float d, float e, float f)
{
    if (layer >= m_vegetationLayers.GetCount()) return;
    TerrainVegetationLayer& l = m_vegetationLayers[layer];
    l.parameterC              = c;
    l.parameterD              = d;
    l.parameterE              = e;
    l.parameterF              = f;
}

// The two range ends are stored as given, neither ordered nor limited, so a caller passing lower
// above upper gets exactly that.
void Terrain::SetVegetationLayerRangeAndParametersJK(uint32_t layer, float lower, float upper, float j, float k)
{
    if (layer >= m_vegetationLayers.GetCount()) return;
    TerrainVegetationLayer& l = m_vegetationLayers[layer];
    l.rangeLower              = lower;
    l.rangeUpper              = upper;
    l.parameterJ              = j;
    l.parameterK              = k;
}

// ---------------------------------------------------------------- material and curve layers

void Terrain::SetMaterialLayerFlag2(uint32_t layer, bool on) { SetMaterialLayerBit(m_materialLayers, layer, 0x04, on); }

// The number in the name is the bit position within byte1: flag 2 is 0x04 and flag 3 is 0x08.
// Setting one leaves the other bits alone.
void Terrain::SetMaterialLayerFlag3(uint32_t layer, bool on) { SetMaterialLayerBit(m_materialLayers, layer, 0x08, on); }

// Stores the name and nothing more; unlike SetChunkTextureName, it does not unload the file of the
// previous name.
void Terrain::SetMaterialLayerTexture0Name(uint32_t layer, const String& name)
{
    if (layer < m_materialLayers.GetCount()) m_materialLayers[layer].texture0Name.Assign(name);
}

void Terrain::SetMaterialLayerTexture1Name(uint32_t layer, const String& name)
{
    if (layer < m_materialLayers.GetCount()) m_materialLayers[layer].texture1Name.Assign(name);
}

void Terrain::SetMaterialLayerName(uint32_t layer, const String& name)
{
    if (layer < m_materialLayers.GetCount()) m_materialLayers[layer].name.Assign(name);
}

void Terrain::SetMaterialLayerVector0(uint32_t layer, float x, float y)
{
    if (layer >= m_materialLayers.GetCount()) return;
    m_materialLayers[layer].vector0[0] = x;
    m_materialLayers[layer].vector0[1] = y;
}

void Terrain::SetMaterialLayerVector1(uint32_t layer, float x, float y)
{
    if (layer >= m_materialLayers.GetCount()) return;
    m_materialLayers[layer].vector1[0] = x;
    m_materialLayers[layer].vector1[1] = y;
}

void Terrain::SetMaterialLayerRangeAndValues5To6(uint32_t layer, float lower, float upper, float value5, float value6)
{
    if (layer >= m_materialLayers.GetCount()) return;
    TerrainMaterialLayer& l = m_materialLayers[layer];
    l.rangeLower            = lower;
    l.rangeUpper            = upper;
    l.value5                = value5;
    l.value6                = value6;
}

void Terrain::SetMaterialLayerValues1To4(uint32_t layer, float value1, float value2, float value3, float value4)
{
    if (layer >= m_materialLayers.GetCount()) return;
    TerrainMaterialLayer& l = m_materialLayers[layer];
    l.value1                = value1;
    l.value2                = value2;
    l.value3                = value3;
    l.value4                = value4;
}

void Terrain::RemoveMaterialLayer(uint32_t a)
{
    // Each chunk's material byte is carried along when its key moves down, so the later layers
    // keep their values.
    RemoveKeyedLayer(m_materialLayers, m_chunks, a, MaterialLayersOf, MoveMaterialKey);
}

void Terrain::RemoveAllMaterialLayers()
{
    while (!m_materialLayers.IsEmpty()) RemoveMaterialLayer(m_materialLayers.GetCount() - 1);
}

void Terrain::SwapMaterialLayers(uint32_t a, uint32_t b)
{
    if (a < m_materialLayers.GetCount() && b < m_materialLayers.GetCount()) SwapBytes(m_materialLayers[a], m_materialLayers[b]);
}

// False also means that the chunk had this layer already, in which case its material byte is left
// unchanged.
bool Terrain::AddChunkToMaterialLayer(uint32_t chunk, uint32_t layer)
{
    return AddChunkToKeyedLayer(m_materialLayers, m_chunks, chunk, layer, MaterialLayersOf);
}

void Terrain::RemoveChunkFromMaterialLayer(uint32_t chunk, uint32_t layer)
{
    RemoveChunkFromKeyedLayer(m_materialLayers, m_chunks, chunk, layer, MaterialLayersOf);
}

void Terrain::RemoveCurveLayer(uint32_t layer)
{
    if (layer < m_curveLayers.GetCount()) m_curveLayers.RemoveAt(layer);
}

void Terrain::RemoveAllCurveLayers()
{
    while (!m_curveLayers.IsEmpty()) RemoveCurveLayer(m_curveLayers.GetCount() - 1);
}

// Exchanges the whole records as raw bytes, so the curves and the resource references change
// places without a copy or a change in reference counts.
void Terrain::SwapCurveLayers(uint32_t a, uint32_t b)
{
    if (a < m_curveLayers.GetCount() && b < m_curveLayers.GetCount()) SwapBytes(m_curveLayers[a], m_curveLayers[b]);
}

void Terrain::SetCurveLayerValue1(uint32_t layer, float value)
{
    if (layer < m_curveLayers.GetCount()) m_curveLayers[layer].value1 = value;
}

void Terrain::SetCurveLayerValue2(uint32_t layer, float value)
{
    if (layer < m_curveLayers.GetCount()) m_curveLayers[layer].value2 = value;
}

void Terrain::SetCurveLayerName(uint32_t layer, const String& name)
{
    if (layer < m_curveLayers.GetCount()) m_curveLayers[layer].name.Assign(name);
}

bool Terrain::AddCurve(uint32_t layer, int32_t& index)
{
    // Set before the first check, so that every failing path leaves -1 in the caller's variable.
    index = -1;
    if (layer >= m_curveLayers.GetCount()) return false;
    Curve3D* curve = m_curveLayers[layer].AddCurve();
    if (!curve) return false;
    curve->SetType(3);
    // AddCurve appends, so the new curve is the last one. The index holds until a curve before it
    // is removed.
    index = int32_t(m_curveLayers[layer].GetCurveCount() - 1);
    return true;
}

void Terrain::RemoveCurve(uint32_t layer, uint32_t curve)
{
    if (layer < m_curveLayers.GetCount()) m_curveLayers[layer].RemoveCurve(curve);
}

bool Terrain::AddCurvePoint(uint32_t layer, uint32_t curve, const Vector3& position)
{
    // GetCurve indexes the array directly, so both indices have to be checked before it is called.
    if (layer >= m_curveLayers.GetCount() || curve >= m_curveLayers[layer].GetCurveCount()) return false;
    return m_curveLayers[layer].GetCurve(curve).AddPoint(position);
}

void Terrain::SetCurvePoint(uint32_t layer, uint32_t curve, uint32_t point, const Vector3& position)
{
    if (layer >= m_curveLayers.GetCount() || curve >= m_curveLayers[layer].GetCurveCount()) return;
    Curve3D& c = m_curveLayers[layer].GetCurve(curve);
    if (point < c.GetPointCount()) c.SetPoint(point, position);
}

void Terrain::RemoveCurvePoint(uint32_t layer, uint32_t curve, uint32_t point)
{
    if (layer >= m_curveLayers.GetCount() || curve >= m_curveLayers[layer].GetCurveCount()) return;
    Curve3D& c = m_curveLayers[layer].GetCurve(curve);
    if (point < c.GetPointCount()) c.RemovePoint(point);
}

// ---------------------------------------------------------------- queries

bool Terrain::FindNearestCurvePoint(const Vector3& q, float tolerance, bool ignoreHeight, int32_t& bestLayer, int32_t& bestCurve,
                                    Vector3& position)
{
    // The outputs start as "nothing found". They are overwritten each time a nearer position turns
    // up, so on success they describe the best of all the curves searched.
    bestLayer = -1;
    bestCurve = -1;
    position  = Vector3(FLT_MAX, FLT_MAX, FLT_MAX);
    float best = FLT_MAX;
    // A tolerance below 0 (or not a number) would never end the refinement: it counts as 0,
    // which refines until the step runs out.
    const float t = tolerance > 0.0f ? tolerance : 0.0f;
    for (uint32_t l = 0; l < m_curveLayers.GetCount(); ++l)
    {
        TerrainCurveLayer& layer = m_curveLayers[l];
        // Layers with this bit set in byte1 take no part in the search.
        if (layer.byte1 & 0x02) continue;
        for (uint32_t c = 0; c < layer.GetCurveCount(); ++c)
        {
            Curve3D&       curve  = layer.GetCurve(c);
            const uint32_t points = curve.GetPointCount();
            // A curve needs two points to have a length, and the step below divides by points - 1.
            if (points < 2) continue;
            // The sum of the straight distances between neighbouring points stands in for the
            // curve's length. Positions s run from 0 to this length and are divided by it for
            // Evaluate.
            float length = 0.0f;
            for (uint32_t p = 1; p < points; ++p)
                length += (curve.GetPoint(p).position - curve.GetPoint(p - 1).position).GetLength();
            // The first step is finer the more points the curve has, but not finer than the
            // tolerance: 5 points give 0.25, which a tolerance of 1 raises to 1.
            float step = 1.0f / float(points - 1);
            if (t > step) step = t;
            // The step is at least t here, so this skips a curve when the tolerance is infinite.
            if (step <= t * 0.5f) continue;
            // The search narrows around this curve's own nearest position so far, which the
            // distance to the best of all curves does not tell.
            float lo = 0.0f, hi = length, curveBest = FLT_MAX, sb = 0.0f;
            do
            {
                // Positions are counted, not accumulated, so a step too small to move a large
                // position still ends the scan.
                for (uint32_t k = 0;; ++k)
                {
                    const float s = lo + float(k) * step;
                    if (s > hi || (k > 0 && s == lo)) break;
                    // When all points coincide the length is 0, and the division is avoided by
                    // evaluating the start.
                    const Vector3 at = curve.Evaluate(length > 0.0f ? s / length : 0.0f, true);
                    // With ignoreHeight the distance is measured in the ground plane, though the
                    // reported position keeps the curve's own height.
                    const float   dx = at.x - q.x, dy = ignoreHeight ? 0.0f : at.y - q.y, dz = at.z - q.z;
                    const float   d2 = dx * dx + dy * dy + dz * dz;
                    if (d2 < curveBest)
                    {
                        curveBest = d2;
                        sb        = s;
                    }
                    // The strict comparison keeps the earlier layer and curve when two are equally
                    // near.
                    if (d2 < best)
                    {
                        best      = d2;
                        bestLayer = int32_t(l);
                        bestCurve = int32_t(c);
                        position  = at;
                    }
                }
                // The next pass scans one step to either side of this curve's best position, cut
                // to the curve's ends, with half the step. From step 0.25 and tolerance 0.1 there
                // are three passes, at 0.25, 0.125 and 0.0625; the following 0.03125 is no longer
                // above 0.05, so the loop ends.
                lo = sb - step > 0.0f ? sb - step : 0.0f;
                hi = sb + step < length ? sb + step : length;
                step *= 0.5f;
            } while (step > t * 0.5f);
        }
    }
    return bestLayer >= 0;
}

// Tests the meshes of the nodes in the chunk tree's visible list, so the answer depends on what
// the tree last listed. The output is written on a hit and left untouched otherwise.
bool Terrain::IntersectRayWithVisibleNodes(const Ray& segment, float& squaredDistance)
{
    Vector3     direction = segment.end - segment.start;
    const float squared   = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    // A segment too short to normalise keeps its tiny direction, which then cannot count as
    // vertical below.
    if (squared > 1e-10f) direction = direction * (1.0f / std::sqrt(squared));
    // True within about 8 degrees of straight up or down, where the cosine exceeds 0.99.
    const bool vertical = std::fabs(direction.y) > 0.99f;
    float      best     = FLT_MAX;
    bool       hit      = false;
    for (const TerrainVisibleNode& entry : m_chunkTree.GetVisibleNodes())
    {
        // A listed entry may have no node, object, shape, instance or mesh; each link is tested,
        // and an incomplete chain skips the entry.
        const TerrainChunkTreeNode* node   = entry.node >= 0 ? m_chunkTree.GetNode(uint32_t(entry.node)) : nullptr;
        Object*                     object = node ? node->object : nullptr;
        ObjectShapeAttributes*      shape  = object ? object->GetShapeAttributes() : nullptr;
        GFXMeshInstance*            inst   = shape ? shape->GetMeshInstance() : nullptr;
        const GFXMesh*              mesh   = inst ? inst->GetMesh() : nullptr;
        if (!mesh) continue;
        const Vector3 at = object->GetTransform().GetGlobalTranslation();
        uint32_t      subset = 0, triangle = 0;
        float         distance = 0.0f;
        // The segment is moved into the mesh's space by subtracting the object's position.
        // Rotation and scale are not applied, so the test relies on node objects being placed by
        // translation alone.
        if (!mesh->GetNearestRayHit(Ray(segment.start - at, segment.end - at), subset, distance, triangle)) continue;
        if (distance < best) best = distance;
        squaredDistance = best;
        hit             = true;
        // A nearly vertical segment settles for the first node hit instead of comparing the rest.
        if (vertical) break;
    }
    return hit;
}

bool Terrain::FindChunkAtPoint(const Vector3& point, bool useMidHeight, uint32_t& chunk) const
{
    Vector3 p = point;
    // Putting the height at the middle of the terrain's box makes the vertical test below pass, so
    // the search depends on x and z.
    if (useMidHeight) p.y = (m_boxMin.y + m_boxMax.y) * 0.5f;
    // Written as a negated "inside" test so that a coordinate that is not a number is rejected
    // too.
    if (!(p.x >= m_boxMin.x && p.x <= m_boxMax.x && p.y >= m_boxMin.y && p.y <= m_boxMax.y && p.z >= m_boxMin.z && p.z <= m_boxMax.z))
        return false;
    const float width = m_boxMax.x - m_boxMin.x, depth = m_boxMax.z - m_boxMin.z;
    // A box with almost no extent gets the factor 0 in place of a division by nearly zero, which
    // puts the point in column or row 0.
    const float rx = width < 1e-6f ? 0.0f : 1.0f / width, rz = depth < 1e-6f ? 0.0f : 1.0f / depth;
    // The far edges of the box belong to the last column and row.
    auto cell = [](float f, uint32_t n) -> uint32_t {
        // The test for 0 cells keeps n - 1 from wrapping around.
        if (n == 0 || !(f > 0.0f)) return 0;
        return f >= float(n - 1) ? n - 1 : uint32_t(f);
    };
    // With 4 columns over x from 0 to 100, x = 60 gives 2.4 and column 2, while x = 100 gives 4
    // and is held at column 3.
    const uint32_t column = cell(float(m_gridColumns) * (p.x - m_boxMin.x) * rx, m_gridColumns);
    const uint32_t row    = cell(float(m_gridRows) * (p.z - m_boxMin.z) * rz, m_gridRows);
    // Chunks are numbered row by row: column 2 of row 1 in a grid 4 wide is chunk 6. The grid may
    // have more cells than there are chunks, hence the check that follows.
    const uint32_t index  = (column + uint32_t(m_gridColumns) * row) & 0xFFFFu;
    if (index >= m_chunks.GetCount()) return false;
    const BoundingBox& box = m_chunks[index].GetBox();
    // The middle height is taken again from the chunk's box, because the terrain's middle may lie
    // outside it. With a terrain from 0 to 100 and a chunk from 0 to 20, height 50 would fail and
    // 10 passes.
    if (useMidHeight) p.y = (box.min.y + box.max.y) * 0.5f;
    if (!(p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z && p.z <= box.max.z))
        return false;
    chunk = index;
    return true;
}

// Compares the point with the global position of each chunk's object, not with the chunk's box.
// Chunks without an object are passed over, the lower index wins a tie, and the output stays
// untouched when none is found.
bool Terrain::FindNearestChunk(const Vector3& point, uint32_t& chunk) const
{
    bool  found = false;
    float best  = 0.0f;
    for (uint32_t c = 0; c < m_chunks.GetCount(); ++c)
    {
        Object* object = m_chunks[c].GetObject();
        if (!object) continue;
        const Vector3 at = object->GetTransform().GetGlobalTranslation();
        const float   dx = at.x - point.x, dy = at.y - point.y, dz = at.z - point.z;
        const float   d2 = dx * dx + dy * dy + dz * dz;
        if (!found || d2 < best)
        {
            found = true;
            best  = d2;
            chunk = c;
        }
    }
    return found;
}

// Appends to the caller's array without emptying it. The points start on the +x side and turn
// towards +z: a count of 4 and radius 10 around the origin gives (x, z) of (10, 0), (0, 10), (-10,
// 0) and (0, -10).
bool Terrain::SampleHeightsOnCircle(const Vector3& centre, float radius, uint32_t count, Array<Vector3>& points) const
{
    if (count < 3) return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float angle = float(i) * 6.28318530718f / float(count);
        const float x = centre.x + radius * std::cos(angle), z = centre.z + radius * std::sin(angle);
        // A point outside the terrain's box, or one where GetHeight finds nothing, keeps the
        // height of the centre.
        float       y = centre.y;
        if (x >= m_boxMin.x && x <= m_boxMax.x && z >= m_boxMin.z && z <= m_boxMax.z)
        {
            float height = 0.0f;
            if (GetHeight(x, z, height)) y = height;
        }
        points.Add(Vector3(x, y, z)); // a point that cannot be held is left out
    }
    return true;
}

// Replaces the array's content with the corners of an axis-aligned rectangle at height 0. The
// first of each pair of arguments belongs to z and the second to x: c0 = 10, c1 = 20, s0 = 4, s1 =
// 6 gives x from 17 to 23 and z from 8 to 12.
bool Terrain::BuildQuad(float c0, float c1, float s0, float s1, Array<QuadCorner>& corners) const
{
    corners.RemoveAll(false);
    const float xs[4] = {c1 - s1 * 0.5f, c1 + s1 * 0.5f, c1 + s1 * 0.5f, c1 - s1 * 0.5f};
    const float zs[4] = {c0 - s0 * 0.5f, c0 - s0 * 0.5f, c0 + s0 * 0.5f, c0 + s0 * 0.5f};
    // The two signs name the corner's side: u follows z and v follows x, with -1 at the low edge
    // and 1 at the high edge. The order of the three tables has to stay matched.
    const float u[4] = {-1.0f, -1.0f, 1.0f, 1.0f}, v[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    for (int k = 0; k < 4; ++k)
    {
        const uint32_t slot = corners.AddEmpty(true);
        if (slot == Array<QuadCorner>::kInvalidIndex) break;
        QuadCorner& corner = corners[slot];
        corner.words[0]    = xs[k];
        corner.words[1]    = 0.0f;
        corner.words[2]    = zs[k];
        corner.words[6]    = u[k];
        corner.words[7]    = v[k];
    }
    return !corners.IsEmpty();
}
