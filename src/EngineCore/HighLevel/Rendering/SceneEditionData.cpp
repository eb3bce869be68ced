/*
 * Keeps the working state of an interactive scene editing session and carries its lasting part to
 * and from a file or another instance. The clipboard and the stack of removed objects hold object
 * references, which Reset gives back; the destructor relies on Reset for this. The constructor
 * creates layer 0, and both reading and copying settings overwrite that layer and append the rest,
 * so they expect an instance with just one layer, as after construction or Reset. Layer members
 * are stored as IDs and looked up again, so the scene must be set and filled before settings are
 * read or copied.
 */
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"

namespace
{
// The selection keys, the only ones the table ever holds.
const int32_t kSelectionKinds[] = {-5, -4, -3, -2, -1, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

// Layer colours by index mod 4; every further four layers shift green and blue.
const uint32_t kLayerBaseColors[4] = {0x575757FFu, 0x57CC57FFu, 0x5757CCFFu, 0x575700FFu};
const uint32_t kLayerGreenStep     = 35;
const uint32_t kLayerBlueStep      = 51;

// Lightness bounds (0-240 scale) of a layer colour that needs no correction.
const uint32_t kDarkestLightness   = 14;
const uint32_t kLightestLightness  = 220;
const uint32_t kLightnessShift     = 16;

// The smallest stored layer: name length, colour, flags and member count.
const uint32_t kSmallestLayerBytes = 16;

// The tool that is never stored: mesh editing needs an edited shape, which is not saved.
const int32_t kUnsavedTool = SceneEditionData::kToolMeshEdit;

// The channels go out one by one from the top byte, so the stored order is R, G, B, A on any
// machine: 0x57CC57FF becomes 57 CC 57 FF.
void WriteColorBytes(File& file, uint32_t color)
{
    file.WriteUInt8(uint8_t(color >> 24)).WriteUInt8(uint8_t(color >> 16)).WriteUInt8(uint8_t(color >> 8)).WriteUInt8(uint8_t(color));
}

uint32_t ReadColorBytes(File& file)
{
    uint8_t r = 0, g = 0, b = 0, a = 0;
    file.ReadUInt8(r).ReadUInt8(g).ReadUInt8(b).ReadUInt8(a);
    // The casts come before the shifts because a uint8_t would be promoted to signed int, where a
    // red of 128 or more does not fit after a shift by 24.
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | a;
}

// Copies one layer's name, colour and flags, and its members found again by ID in the scene.
void CopyLayer(EditionLayer& to, const EditionLayer& from, const Scene* scene)
{
    to.name  = from.name;
    to.color = from.color;
    to.flags = from.flags;
    to.members.RemoveAll(false);
    for (Object* member : from.members)
    {
        // The pointers in the source belong to its own scene, so only the ID is carried over. A
        // member without a counterpart here is skipped, which can leave the copied list shorter
        // than the original.
        Object* found = scene && member ? scene->GetObjectByID(member->GetID()) : nullptr;
        if (found) to.members.Add(found);
    }
}
} // namespace

SceneEditionData::SceneEditionData()
    : m_scene(nullptr), m_referenceObject(nullptr), m_editedShape(nullptr), m_editOverlay(nullptr), m_searchCursor(0),
      m_currentLayer(0), m_hoveredObject(nullptr), m_hoveredSubset(nullptr), m_hoverValue(0), m_hoverPoint(Vector3::Zero()),
      m_hoveredSubsetIndex(-1), m_hoveredTriangle(-1), m_hoveredTerrainChunk(-1), m_hoverIndex(-1), m_gizmoMode(0),
      m_gizmoVariant(0), m_gizmoSize(1.0f), m_activeAxis(0), m_currentRay(Vector3::Zero(), Vector3::Zero()),
      m_previousRay(Vector3::Zero(), Vector3::Zero()), m_gizmoHidden(0), m_dragging(0), m_axisEnabled{},
      m_selectInsideGroups(0), m_rectangleActive(0), m_tool(0), m_displayFlags(kDefaultDisplayFlags), m_gizmoLocalSpace(0),
      m_auxValue(0), m_rectCornerA{0.0f, 0.0f}, m_rectCornerB{0.0f, 0.0f}, m_measureShown(0), m_measureStart(Vector3::Zero()),
      m_measureEnd(Vector3::Zero()), m_brushShape(0), m_brushRadius(1.0f), m_brushPosition(Vector3::Zero()),
      m_brushNormal(0.0f, 1.0f, 0.0f), m_heldResource(nullptr), m_uniformHighlight(0), m_gridCellSize(1.0f),
      m_gridCellCount(20), m_p1(10.0f), m_p2(0), m_p3(1), m_p4(1), m_p5(0), m_p6(50), m_p7(0.01f), m_p8(0.5f), m_p9(10.0f),
      m_p10{0, 1, 5, 1, 2, 1, 3, 0}, m_p18(0.01f), m_p19(0.0f), m_p20(10.0f)
{
    // Each kind gets its empty list up front. CopySelectionToClipboard dereferences the list it
    // looks up without a null check, so it depends on these entries.
    for (int32_t kind : kSelectionKinds) m_selection.AddEmpty(kind);
    uint32_t first = 0;
    // AddLayer needs somewhere to put the new index, though it is not used here. ReadLayers and
    // CopySettings count on this layer being present, as they fill index 0 instead of adding it.
    AddLayer(first);
}

SceneEditionData::~SceneEditionData()
{
    Reset();
    // The arrays free their blocks (and the layers their names and members) as members.
}

// Drops the references held and returns the interaction state to its starting values. The grid,
// the brush and the m_p settings keep their values, and so does the scene pointer. One layer
// survives with its name, colour and members.
void SceneEditionData::Reset()
{
    SetFilterText(String());
    RemoveOtherLayers();
    SetAllAxesEnabled(0);
    DeselectAllObjects(true);
    ClearSelection(kKindTerrainChunk);
    for (Array<uint32_t, kMemoryTagMisc>& set : m_idSets) set.RemoveAll(false);
    ClearSelection(kKindTerrainItem);
    ReleaseClipboard();
    ReleaseRemovedObjects();
    if (m_heldResource) m_heldResource->Release();
    m_heldResource = nullptr;
    if (m_editOverlay) m_editOverlay->Release();
    m_editOverlay = nullptr;
    // The edited shape goes with its overlay: editing cannot go on without it.
    m_editedShape         = nullptr;
    m_measureShown        = 0;
    m_displayFlags        = kDefaultDisplayFlags;
    m_gizmoMode           = 0;
    m_hoveredTerrainChunk = -1;
    m_gizmoVariant        = 0;
    m_activeAxis          = 0;
    m_gizmoHidden         = 0;
    m_gizmoLocalSpace     = 0;
    m_auxValue            = 0;
    m_hoveredObject       = nullptr;
    m_hoveredSubset       = nullptr;
    m_hoverValue          = 0;
    m_hoveredSubsetIndex  = -1;
    m_selectInsideGroups  = 0;
    m_uniformHighlight    = 0;
    m_dragging            = 0;
    m_rectangleActive     = 0;
    m_tool                = 0;
}

// ---- accessor family ----

SceneEditionData& SceneEditionData::SetAllAxesEnabled(uint8_t v)
{
    std::memset(m_axisEnabled, v, sizeof(m_axisEnabled));
    return *this;
}

SceneEditionData& SceneEditionData::SetDisplayBit(uint32_t bit, bool on)
{
    // The range check also guards the shift, since shifting a 32-bit value by 32 or more is
    // undefined. A bit outside the range leaves the flags as they are.
    if (bit < 32) m_displayFlags = on ? (m_displayFlags | 1u << bit) : (m_displayFlags & ~(1u << bit));
    return *this;
}

// Stores the text and splits it at spaces into m_filterWords, which therefore changes only
// together with m_filterText. Setting the same text again returns early and leaves the words
// alone.
SceneEditionData& SceneEditionData::SetFilterText(const String& text)
{
    const uint32_t length = text.GetLength();
    // The length test comes before memcmp so that two empty strings match without their data
    // pointers being used.
    if (length == m_filterText.GetLength() && (length == 0 || std::memcmp(text.GetData(), m_filterText.GetData(), length) == 0))
        return *this;
    m_filterText = text;
    m_filterWords.RemoveAll(false);
    const char* chars = m_filterText.GetData();
    uint32_t    start = 0;
    // The loop runs one step past the last character so that the end of the text closes a word
    // just as a space does. For "red  box" it adds 3 bytes from 0 at i = 3, nothing at i = 4
    // because start is also 4, and 3 bytes from 5 at i = 8.
    for (uint32_t i = 0; i <= length; ++i)
    {
        // Testing i first keeps chars[length] from being read.
        if (i < length && chars[i] != ' ') continue;
        if (i > start)
        {
            const uint32_t index = m_filterWords.AddEmpty();
            if (index != Array<String, kMemoryTagMisc>::kInvalidIndex) m_filterWords[index].AppendBytes(i - start, chars + start);
        }
        start = i + 1;
    }
    return *this;
}

// An object without an entry reads as 0, which matches SetObjectBits removing entries that reach
// 0.
uint8_t SceneEditionData::GetObjectBits(const Object* object) const
{
    if (!object) return 0;
    const uint8_t* bits = m_objectBits.Get(object->GetID());
    return bits ? *bits : 0;
}

// Bits are kept by object ID, and only non-zero values are stored, so the table does not fill up
// with objects that have nothing set.
void SceneEditionData::SetObjectBits(const Object* object, uint8_t set, uint8_t clear)
{
    if (!object) return;
    const uint32_t id   = object->GetID();
    uint8_t*       bits = m_objectBits.Get(id);
    // Clearing comes after setting, so a bit present in both masks ends up off. With 1 stored, set
    // = 2 and clear = 1 give 2.
    const uint8_t  now  = uint8_t(((bits ? *bits : 0) | set) & ~clear);
    if (bits && now) *bits = now;
    else if (bits) m_objectBits.Remove(id);
    else if (now) m_objectBits.Add(id, now);
}

// ---- layers ----

bool SceneEditionData::AddLayer(uint32_t& index)
{
    const uint32_t n     = m_layers.GetCount();
    const uint32_t added = m_layers.AddEmpty();
    if (added == Array<EditionLayer, kMemoryTagMisc>::kInvalidIndex) return false;
    // Layer 5 has step 1 and base colour 0x57CC57FF: green 204 + 35 = 239, blue 87 + 51 = 138,
    // giving 0x57EF8AFF. The masks below make a channel wrap instead of carrying into its
    // neighbour; for layer 9, green 204 + 70 = 274 becomes 18.
    const uint32_t step  = n / 4;
    uint32_t       color = kLayerBaseColors[n % 4];
    const uint32_t green = ((color >> 16) + step * kLayerGreenStep) & 0xFFu;
    const uint32_t blue  = ((color >> 8) + step * kLayerBlueStep) & 0xFFu;
    color                = (color & 0xFF0000FFu) | green << 16 | blue << 8;
    m_layers[added].color = color;
    index                 = added;
    return true;
}

void SceneEditionData::RemoveLayer(uint32_t i)
{
    // The current layer is refused, so a caller has to switch to another one before removing it.
    if (i == m_currentLayer || i >= m_layers.GetCount()) return;
    m_layers.RemoveAt(i);
    // Layers above the removed one move down by one. With layer 3 current, removing layer 1 makes
    // the index 2, which is still the same layer.
    if (i < m_currentLayer) --m_currentLayer;
}

void SceneEditionData::RemoveOtherLayers()
{
    // An index outside the array falls back to layer 0, so one layer is kept whenever there are
    // any.
    uint32_t keep = m_currentLayer < m_layers.GetCount() ? m_currentLayer : 0;
    // Going from the end downwards means a removal moves only layers already visited, so i and
    // keep stay comparable. With four layers and keep = 2, indices 3, 1 and 0 are removed and the
    // survivor lands at 0.
    for (uint32_t i = m_layers.GetCount(); i-- > 0;)
        if (i != keep) m_layers.RemoveAt(i);
    m_currentLayer = 0;
}

// Trades the two slots but leaves m_currentLayer alone: if one of the slots is current, the other
// layer becomes the current one.
void SceneEditionData::SwapLayers(uint32_t i, uint32_t j)
{
    if (i == j || i >= m_layers.GetCount() || j >= m_layers.GetCount()) return;
    // Layers move as bytes, as the array moves them.
    alignas(EditionLayer) unsigned char aside[sizeof(EditionLayer)];
    // No constructor, assignment or destructor runs, so each name and member list simply changes
    // place along with its memory. All three copies are needed: stopping halfway would leave two
    // layers owning the same blocks.
    std::memcpy(aside, static_cast<void*>(&m_layers[i]), sizeof(EditionLayer));
    std::memcpy(static_cast<void*>(&m_layers[i]), static_cast<void*>(&m_layers[j]), sizeof(EditionLayer));
    std::memcpy(static_cast<void*>(&m_layers[j]), aside, sizeof(EditionLayer));
}

bool SceneEditionData::RenameLayer(uint32_t i, const String& name)
{
    if (i >= m_layers.GetCount()) return false;
    m_layers[i].name = name;
    return true;
}

const EditionLayer& SceneEditionData::GetLayer(uint32_t i) const
{
    // One shared empty layer gives a bad index something valid to refer to, so callers need no
    // null check but cannot tell it from a real empty layer.
    static const EditionLayer empty;
    return i < m_layers.GetCount() ? m_layers[i] : empty;
}

// The stored colour may differ from the one passed in, because it goes through NormalizeLayerColor
// first.
bool SceneEditionData::SetLayerColor(uint32_t i, uint32_t color)
{
    if (i >= m_layers.GetCount()) return false;
    m_layers[i].color = NormalizeLayerColor(color);
    return true;
}

Object* SceneEditionData::GetLayerMember(uint32_t i, uint32_t k) const
{
    if (i >= m_layers.GetCount() || k >= m_layers[i].members.GetCount()) return nullptr;
    return m_layers[i].members[k];
}

// Takes a mask, not a bit number as SetDisplayBit does, so several flags can be changed in one
// call.
bool SceneEditionData::SetLayerFlag(uint32_t i, uint32_t flag, bool on)
{
    if (i >= m_layers.GetCount()) return false;
    m_layers[i].flags = on ? (m_layers[i].flags | flag) : (m_layers[i].flags & ~flag);
    return true;
}

// Makes a colour opaque and moves it away from near black or near white. A colour of middle
// lightness keeps its red, green and blue.
uint32_t SceneEditionData::NormalizeLayerColor(uint32_t color)
{
    const uint32_t r = color >> 24, g = color >> 16 & 0xFFu, b = color >> 8 & 0xFFu, a = color & 0xFFu;
    uint32_t       high = r > g ? r : g, low = r < g ? r : g;
    if (b > high) high = b;
    if (b < low) low = b;
    // Lightness comes from the mean of the largest and smallest channel, scaled and rounded: black
    // gives 0, white gives (510 * 240 + 256) >> 9 = 239, and 0x57CC57FF gives 136.
    const uint32_t lightness = ((high + low) * 240 + 256) >> 9;
    const bool     middle    = lightness > kDarkestLightness && lightness <= kLightestLightness;
    if (a == 0xFF && middle) return color;
    if (middle) return color | 0xFFu;
    // Adding 0x100 - 16 = 240 and masking to a byte subtracts 16, so one formula serves both
    // directions: black becomes 0x101010FF and white 0xEFEFEFFF. No channel wraps the wrong way,
    // as a dark colour has none above 30 and a light one none below 216.
    const uint32_t shift = lightness <= kDarkestLightness ? kLightnessShift : 0x100u - kLightnessShift;
    return ((r + shift) & 0xFFu) << 24 | ((g + shift) & 0xFFu) << 16 | ((b + shift) & 0xFFu) << 8 | 0xFFu;
}

// ---- settings record ----
//
// Version 10, little-endian, colours as bytes R, G, B, A, strings as u32 length then bytes:
//   u8 version, i32 tool, u32 display flags, i32 grid cells, f32 cell size           (1+)
//   f32 p1, colour p2, u8 p5, u16 p6, f32 p7, f32 p9, u8 p10, u8 p12..p17            (2+)
//   f32 p18 (3+), f32 p8 (4+), f32 p19, f32 p20 (7+)
//   u16 current layer, u16 layer count, per layer: name, colour, u32 flags,
//       u32 member count, member IDs                                                  (5+)
//   u8 p3 (8+), u8 p11 (9+), u8 p4 (10+)

bool SceneEditionData::WriteSettings(File& file) const
{
    file.WriteUInt8(kSettingsVersion);
    // Mesh editing is stored as tool 0, so a session saved during it reopens with that tool
    // instead.
    file.WriteInt32(m_tool == kUnsavedTool ? 0 : m_tool);
    file.WriteUInt32(m_displayFlags);
    file.WriteInt32(m_gridCellCount).WriteFloat(m_gridCellSize);
    file.WriteFloat(m_p1);
    WriteColorBytes(file, m_p2);
    file.WriteUInt8(m_p5).WriteUInt16(m_p6).WriteFloat(m_p7).WriteFloat(m_p9).WriteUInt8(m_p10[0]);
    // Element 1 is left out here and written near the end, because it joined the record in version
    // 9 and ReadSettings expects it there.
    for (int k = 2; k < 8; ++k) file.WriteUInt8(m_p10[k]);
    file.WriteFloat(m_p18).WriteFloat(m_p8).WriteFloat(m_p19).WriteFloat(m_p20);
    file.WriteUInt16(m_currentLayer);
    // The count is stored in 16 bits, so layers beyond 65535 are left out and the number written
    // still matches the layers that follow.
    const uint32_t count = m_layers.GetCount() < 0xFFFFu ? m_layers.GetCount() : 0xFFFFu;
    file.WriteUInt16(uint16_t(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        const EditionLayer& layer = m_layers[i];
        file.WriteString(layer.name);
        WriteColorBytes(file, layer.color);
        file.WriteUInt32(layer.flags).WriteUInt32(layer.members.GetCount());
        // A null member is written as ID 0 to keep the list as long as the count before it.
        for (Object* member : layer.members) file.WriteUInt32(member ? member->GetID() : 0);
    }
    file.WriteUInt8(m_p3).WriteUInt8(m_p10[1]).WriteUInt8(m_p4);
    return true;
}

bool SceneEditionData::ReadSettings(File& file)
{
    // Every group is checked against the bytes left before it is read: a record that ends
    // early keeps what came before and stops.
    auto fits = [&file](uint32_t bytes) { return file.GetRemaining() >= bytes; };
    // The 9 bytes are the version, the tool and the display flags, which each version has.
    if (!fits(9)) return false;
    uint8_t  version = 0;
    int32_t  tool    = 0;
    uint32_t flags   = 0;
    file.ReadUInt8(version).ReadInt32(tool).ReadUInt32(flags);
    m_tool         = tool;
    // The axis label bit is switched on whatever the record says.
    m_displayFlags = flags | 1u << kDisplayBitAxisLabels;
    if (version < 1) return true;
    if (!fits(8)) return false;
    file.ReadInt32(m_gridCellCount).ReadFloat(m_gridCellSize);
    if (version < 2) return true;
    // The terms follow the reads below in order, 26 bytes in all; a field added to this group must
    // be added to the sum too.
    if (!fits(4 + 4 + 1 + 2 + 4 + 4 + 1 + 6)) return false;
    file.ReadFloat(m_p1);
    m_p2 = ReadColorBytes(file);
    file.ReadUInt8(m_p5).ReadUInt16(m_p6).ReadFloat(m_p7).ReadFloat(m_p9).ReadUInt8(m_p10[0]);
    for (int k = 2; k < 8; ++k) file.ReadUInt8(m_p10[k]);
    if (version < 3) return true;
    if (!fits(4)) return false;
    file.ReadFloat(m_p18);
    if (version < 4) return true;
    if (!fits(4)) return false;
    file.ReadFloat(m_p8);
    if (version < 5) return true;
    // These two floats came in version 7 but sit before the layers, so versions 5 and 6 go
    // straight on to the layers.
    if (version >= 7)
    {
        if (!fits(8)) return false;
        file.ReadFloat(m_p19).ReadFloat(m_p20);
    }
    // Nothing after the layers can be found unless they were read to their end, as their size
    // varies.
    if (!ReadLayers(file)) return false;
    if (version < 8) return true;
    if (!fits(1)) return false;
    file.ReadUInt8(m_p3);
    if (version < 9) return true;
    if (!fits(1)) return false;
    file.ReadUInt8(m_p10[1]);
    if (version < 10) return true;
    if (!fits(1)) return false;
    file.ReadUInt8(m_p4);
    return true;
}

bool SceneEditionData::ReadLayers(File& file)
{
    if (file.GetRemaining() < 4) return false;
    uint16_t current = 0, count = 0;
    file.ReadUInt16(current).ReadUInt16(count);
    m_currentLayer = current;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The count promises at least kSmallestLayerBytes per layer.
        if (file.GetRemaining() < kSmallestLayerBytes) return false;
        const uint32_t at     = file.GetPosition();
        uint32_t       length = 0;
        file.ReadUInt32(length);
        // The name must leave 12 bytes for the colour, flags and member count. Comparing length
        // with the remaining bytes first keeps the unsigned subtraction from wrapping.
        if (length > file.GetRemaining() || file.GetRemaining() - length < kSmallestLayerBytes - 4) return false;
        // Going back to the start of the name is needed because ReadString reads the length
        // itself.
        file.SetPosition(at);
        String name;
        file.ReadString(name);
        uint32_t index = 0;
        // The first stored layer reuses index 0; only later ones are added, and AddLayer then sets
        // index to the new slot.
        if (i > 0 && !AddLayer(index)) return false;
        if (m_layers.IsEmpty()) return false;
        EditionLayer& layer = m_layers[index];
        layer.name          = name;
        layer.color         = NormalizeLayerColor(ReadColorBytes(file));
        uint32_t members    = 0;
        file.ReadUInt32(layer.flags).ReadUInt32(members);
        layer.members.RemoveAll(false);
        // Dividing the bytes left, rather than multiplying the count by 4, avoids an overflow:
        // 0x40000001 members times 4 would wrap to 4.
        if (members > file.GetRemaining() / 4) return false;
        for (uint32_t k = 0; k < members; ++k)
        {
            uint32_t id = 0;
            file.ReadUInt32(id);
            Object* member = m_scene ? m_scene->GetObjectByID(id) : nullptr;
            // IDs unknown to the scene are dropped, but they have still been read, so the position
            // stays right for the next layer.
            if (member) layer.members.Add(member);
        }
    }
    return true;
}

void SceneEditionData::CopySettings(const SceneEditionData& other)
{
    // Copying onto itself would empty the member list of layer 0 before reading it, and the loop
    // below would add layers to the very array whose count it tests.
    if (&other == this) return;
    m_tool          = other.m_tool;
    m_displayFlags  = other.m_displayFlags;
    m_gridCellCount = other.m_gridCellCount;
    m_gridCellSize  = other.m_gridCellSize;
    m_p1 = other.m_p1; m_p2 = other.m_p2; m_p3 = other.m_p3; m_p4 = other.m_p4; m_p5 = other.m_p5;
    m_p6 = other.m_p6; m_p7 = other.m_p7; m_p8 = other.m_p8; m_p9 = other.m_p9;
    std::memcpy(m_p10, other.m_p10, sizeof(m_p10));
    m_p18 = other.m_p18; m_p19 = other.m_p19; m_p20 = other.m_p20;
    // The index is taken over unchanged, which fits because the layers below keep their order when
    // they start from a single layer.
    m_currentLayer = other.m_currentLayer;
    for (uint32_t i = 0; i < other.m_layers.GetCount(); ++i)
    {
        uint32_t index = 0;
        if (i > 0 && !AddLayer(index)) return;
        if (m_layers.IsEmpty()) return;
        CopyLayer(m_layers[index], other.m_layers[i], m_scene);
    }
}

// ---- clipboard, removed objects, identifier sets and outlines ----

uint32_t SceneEditionData::CopySelectionToClipboard()
{
    ReleaseClipboard();
    const SelectionList& objects = *m_selection.Get(kKindObject);
    ObjectFactory*       factory = Kernel::GetInstance().GetObjectFactory();
    for (const SelectionItem& item : objects)
    {
        const Object* source = m_scene ? m_scene->GetObjectByID(item.a) : nullptr;
        // An object with a parent is copied only while selecting inside groups is on; otherwise
        // just top-level objects are taken.
        if (!source || !factory || (source->GetParent() && !m_selectInsideGroups)) continue;
        Object* copy = factory->CreateObject(source->GetKindFlags(), 0);
        if (!copy) continue;
        copy->CopyFrom(*source, true);
        // The clipboard takes over the reference that came with the new object. If the array
        // cannot grow, that reference is given back here, or the copy would leak.
        if (m_clipboard.Add(copy) == Array<Object*, kMemoryTagMisc>::kInvalidIndex) copy->Release();
    }
    // This is the number of selected items, which can exceed the number copied when some were
    // skipped.
    return objects.GetCount();
}

void SceneEditionData::ReleaseClipboard()
{
    for (Object* object : m_clipboard)
        if (object) object->Release();
    m_clipboard.RemoveAll(false);
}

void SceneEditionData::ReleaseRemovedObjects()
{
    for (Object* object : m_removedObjects)
        if (object) object->Release();
    m_removedObjects.RemoveAll(true);
}

// Moves an object from the scene to the top of the removed stack, which then holds a reference to
// it. An object already on the stack is refused, so it cannot be held twice.
bool SceneEditionData::RemoveObject(Object* object)
{
    if (!object || !m_scene || m_removedObjects.Find(object) != Array<Object*, kMemoryTagMisc>::kInvalidIndex) return false;
    if (m_removedObjects.Add(object) == Array<Object*, kMemoryTagMisc>::kInvalidIndex) return false;
    // The reference is taken before the scene lets go of the object, so that the object stays
    // alive whatever the scene releases.
    object->AddRef();
    if (m_scene->RemoveObject(object, true)) return true;
    // Not in the scene: nothing to hold.
    m_removedObjects.RemoveAt(m_removedObjects.GetCount() - 1);
    object->Release();
    return false;
}

Object* SceneEditionData::RestoreLastRemovedObject()
{
    if (!m_scene || m_removedObjects.IsEmpty()) return nullptr;
    const uint32_t last   = m_removedObjects.GetCount() - 1;
    Object*        object = m_removedObjects[last];
    // An identifier taken meanwhile keeps the object on the stack rather than losing it.
    if (!m_scene->AddObjectKeepingID(object)) return nullptr;
    m_removedObjects.RemoveAt(last);
    // The stack gives up its reference only after the scene has accepted the object. The pointer
    // returned brings no reference of its own for the caller to release.
    object->Release();
    return object;
}

// Adds an ID only if it is absent, so a set built through here has no duplicates and removing one
// entry is enough to take the ID out.
void SceneEditionData::SetIdInSet(uint32_t set, uint32_t id, bool on)
{
    if (set >= 4) return;
    Array<uint32_t, kMemoryTagMisc>& ids = m_idSets[set];
    const uint32_t                   at  = ids.Find(id);
    if (on && at == Array<uint32_t, kMemoryTagMisc>::kInvalidIndex) ids.Add(id);
    else if (!on && at != Array<uint32_t, kMemoryTagMisc>::kInvalidIndex) ids.RemoveAt(at);
}

void SceneEditionData::EmptyIdSet(uint32_t set)
{
    if (set < 4) m_idSets[set].RemoveAll(false);
}

void SceneEditionData::AddOutlinePoint(uint32_t outline, const Vector3& point)
{
    if (outline < 2) m_outlines[outline].Add(point);
}

void SceneEditionData::EmptyOutline(uint32_t outline)
{
    if (outline < 2) m_outlines[outline].RemoveAll(false);
}

Vector3 SceneEditionData::GetOutlinePoint(uint32_t outline, uint32_t i) const
{
    // A bad outline or point index yields the zero vector, which cannot be told from a point
    // stored at the origin.
    return outline < 2 && i < m_outlines[outline].GetCount() ? m_outlines[outline][i] : Vector3::Zero();
}
