#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class GFXMesh;
class Object;
class RefCounted;
class Scene;
class Transform;
struct GFXMeshSubsetOverride;

// One selected thing: an object, one element of an object, a mesh triangle, a terrain chunk
// or placed item, a joint or a navigation node. Compared field by field.
//
//   kind                              a            b                         c
//   0                                 object ID    0                         0
//   1, 2, 4, 64, 128, 256, 512        object ID    0                         0
//   16 (shape, or one of its curves)  object ID    0 shape, 1 curve          curve index
//   8 (sfx element)                   object ID    0 emitter, 1 field, 2 trail  element index
//   32 (sensor)                       object ID    sensor index              0
//   -1 (edited mesh triangle)         object ID    subset index              triangle index
//   -2 (terrain placed item)          chunk        vegetation layer          item index
//   -3 (terrain chunk)                chunk        0                         0
//   -4 (skeleton joint)               object ID    0                         joint index
//   -5 (navigation node)              node index   0                         0
struct SelectionItem
{
    int32_t  kind;
    uint32_t a;
    uint32_t b;
    uint32_t c;

    bool operator==(const SelectionItem& o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
    bool operator!=(const SelectionItem& o) const { return !(*this == o); }
};

typedef Array<SelectionItem, kMemoryTagMisc> SelectionList;

// A layer of objects for the host's editor: members are not owned.
struct EditionLayer
{
    enum Flag : uint32_t
    {
        kFlag0      = 0x1, // kept for the host, never read here
        kFlagLocked = 0x2, // while the current layer is locked no object can be picked
    };
    String                          name;
    uint32_t                        color = 0; // 0xRRGGBBAA
    uint32_t                        flags = 0;
    Array<Object*, kMemoryTagMisc>  members;
};

// A corner of the terrain rectangle: its position and a two-float value.
struct EditionQuadVertex
{
    Vector3 position;
    float   value[2];
};

// The editing state of one scene: selection, hover pick, gizmo, rectangle, measuring line,
// brush, layers, clipboard and removed objects, overlay display flags, grid, texts and the
// host's stored preferences. The player never creates one (the scene answers none); a host
// that edits scenes creates one per scene, sets its scene and calls it. The settings record
// (version 10) keeps tool, flags, grid, preferences and layers, members by object ID.
//
// The per-object selection bits (bit 0 selected, bit 1 selected through its group) live
// here, in a table keyed by object ID: an object destroyed meanwhile simply has no entry.
//
// No virtual functions; frame thread only. The instance is destroyed before its scene.
class SceneEditionData
{
public:
    static constexpr uint32_t kDefaultDisplayFlags = 0xFE62FFFFu;
    static constexpr uint32_t kDisplayBitAxisLabels = 25;
    static constexpr uint32_t kDefaultLayerColor   = 0x575757FFu;
    static constexpr uint32_t kMissingLayerColor   = 0x808080FFu;
    static constexpr uint8_t  kSettingsVersion     = 10;
    static constexpr uint32_t kAllObjects          = 0x7FFFFFFFu;
    static constexpr uint32_t kNoTerrainItemKey    = 0xFFFFFFFFu;
    // Selection kinds that are not object kind bits.
    enum SelectionKind : int32_t
    {
        kKindObject       = 0,
        kKindTriangle     = -1,
        kKindTerrainItem  = -2,
        kKindTerrainChunk = -3,
        kKindJoint        = -4,
        kKindNavNode      = -5,
    };
    enum ObjectBits : uint8_t
    {
        kObjectSelected        = 0x1,
        kObjectSelectedByGroup = 0x2,
    };
    enum Tool : int32_t
    {
        kToolAll = 0, kToolCameras = 1, kToolGroups = 2, kToolLights = 3, kToolSfx = 4, kToolShapes = 5,
        kToolSensors = 6, kToolOccluders = 7, kToolNavNodes = 10, kToolTerrainChunks = 12,
        kToolTerrainItems = 13, kToolMeshEdit = 14, kToolProjectors = 15,
    };

    SceneEditionData();
    ~SceneEditionData();
    SceneEditionData(const SceneEditionData&) = delete;
    SceneEditionData& operator=(const SceneEditionData&) = delete;

    // Returns every setting to its default, keeps only the current layer, deselects the
    // scene's objects and releases the clipboard, the removed objects and held references.
    void Reset();

    // ---- accessor family ----
    SceneEditionData& SetScene(Scene* scene) { m_scene = scene; return *this; }
    Scene*            GetScene() const { return m_scene; }
    Object*           GetReferenceObject() const { return m_referenceObject; }
    SceneEditionData& SetReferenceObject(Object* o) { m_referenceObject = o; return *this; }
    Object*           GetEditedShape() const { return m_editedShape; }
    Object*           GetEditOverlay() const { return m_editedShape ? m_editOverlay : nullptr; }
    Array<Object*, kMemoryTagMisc>* GetClipboardAddress() { return &m_clipboard; }
    uint32_t          GetSearchCursor() const { return m_searchCursor; }
    Object*           GetHoveredObject() const { return m_hoveredObject; }
    const GFXMeshSubsetOverride* GetHoveredSubset() const { return m_hoveredSubset; }
    uint32_t          GetHoverValue() const { return m_hoverValue; }
    Vector3*          GetHoverPointAddress() { return &m_hoverPoint; }
    int32_t           GetHoveredSubsetIndex() const { return m_hoveredSubsetIndex; }
    int32_t           GetHoveredTriangle() const { return m_hoveredTriangle; }
    int32_t           GetHoveredTerrainChunk() const { return m_hoveredTerrainChunk; }
    int32_t           GetHoverIndex() const { return m_hoverIndex; }
    int32_t           GetGizmoMode() const { return m_gizmoMode; }
    int32_t           GetGizmoVariant() const { return m_gizmoVariant; }
    float             GetGizmoSize() const { return m_gizmoSize; }
    uint8_t           GetActiveAxis() const { return m_activeAxis; }
    // The old current ray becomes the previous one.
    SceneEditionData& SetRay(const Ray& ray) { m_previousRay = m_currentRay; m_currentRay = ray; return *this; }
    Ray*              GetCurrentRayAddress() { return &m_currentRay; }
    Ray*              GetPreviousRayAddress() { return &m_previousRay; }
    uint8_t           IsGizmoHidden() const { return m_gizmoHidden; }
    SceneEditionData& SetGizmoHidden(uint8_t v) { m_gizmoHidden = v; return *this; }
    SceneEditionData& SetDragging() { m_dragging = 1; return *this; }
    SceneEditionData& ClearDragging() { m_dragging = 0; return *this; }
    uint8_t           IsDragging() const { return m_dragging; }
    SceneEditionData& SetAllAxesEnabled(uint8_t v);
    uint8_t           GetAxisEnabled(uint32_t i) const { return i < 9 ? m_axisEnabled[i] : 0; }
    // Byte i of move X, Y, Z, rotate X, Y, Z, scale X, Y, Z; nothing for i above 8.
    SceneEditionData& SetAxisEnabled(uint32_t i, uint8_t v)
    {
        if (i < 9) m_axisEnabled[i] = v;
        return *this;
    }
    int32_t           GetSelectInsideGroups() const { return m_selectInsideGroups; }
    SceneEditionData& SetSelectInsideGroups(int32_t v) { m_selectInsideGroups = v; return *this; }
    int32_t           GetRectangleActive() const { return m_rectangleActive; }
    SceneEditionData& SetRectangleActive(int32_t v) { m_rectangleActive = v; return *this; }
    int32_t           GetTool() const { return m_tool; }
    // Bits 0-31; any other bit is never set and setting it changes nothing.
    SceneEditionData& SetDisplayBit(uint32_t bit, bool on);
    bool              IsDisplayBitSet(uint32_t bit) const { return bit < 32 && (m_displayFlags >> bit & 1u) != 0; }
    uint32_t          GetDisplayFlags() const { return m_displayFlags; }
    SceneEditionData& SetDisplayFlags(uint32_t v) { m_displayFlags = v; return *this; }
    int32_t           GetGizmoLocalSpace() const { return m_gizmoLocalSpace; }
    SceneEditionData& SetGizmoLocalSpace(int32_t v) { m_gizmoLocalSpace = v; return *this; }
    int32_t           GetAuxValue() const { return m_auxValue; }
    SceneEditionData& SetAuxValue(int32_t v) { m_auxValue = v; return *this; }
    float*            GetRectCornerAAddress() { return m_rectCornerA; }
    float*            GetRectCornerBAddress() { return m_rectCornerB; }
    SceneEditionData& SetRectCornerA(float x, float y) { m_rectCornerA[0] = x; m_rectCornerA[1] = y; return *this; }
    SceneEditionData& SetRectCornerB(float x, float y) { m_rectCornerB[0] = x; m_rectCornerB[1] = y; return *this; }
    int32_t           GetMeasureShown() const { return m_measureShown; }
    SceneEditionData& SetMeasureShown(int32_t v) { m_measureShown = v; return *this; }
    Vector3*          GetMeasureStartAddress() { return &m_measureStart; }
    Vector3*          GetMeasureEndAddress() { return &m_measureEnd; }
    SceneEditionData& SetMeasureStart(const Vector3& v) { m_measureStart = v; return *this; }
    SceneEditionData& SetMeasureEnd(const Vector3& v) { m_measureEnd = v; return *this; }
    int32_t           GetBrushShape() const { return m_brushShape; }
    SceneEditionData& SetBrushShape(int32_t v) { m_brushShape = v; return *this; }
    float             GetBrushRadius() const { return m_brushRadius; }
    SceneEditionData& SetBrushRadius(float v) { m_brushRadius = v; return *this; }
    Vector3*          GetBrushPositionAddress() { return &m_brushPosition; }
    SceneEditionData& SetBrushPosition(const Vector3& v) { m_brushPosition = v; return *this; }
    Vector3*          GetBrushNormalAddress() { return &m_brushNormal; }
    SceneEditionData& SetBrushNormal(const Vector3& v) { m_brushNormal = v; return *this; }
    RefCounted*       GetHeldResource() const { return m_heldResource; }
    uint8_t           GetUniformHighlight() const { return m_uniformHighlight; }
    SceneEditionData& SetUniformHighlight(uint8_t v) { m_uniformHighlight = v; return *this; }
    float             GetGridCellSize() const { return m_gridCellSize; }
    SceneEditionData& SetGridCellSize(float v) { m_gridCellSize = v; return *this; }
    int32_t           GetGridCellCount() const { return m_gridCellCount; }
    SceneEditionData& SetGridCellCount(int32_t v) { m_gridCellCount = v; return *this; }
    String*           GetStatusTextAddress() { return &m_statusText; }
    SceneEditionData& SetStatusText(const String& text) { m_statusText = text; return *this; }
    String*           GetFilterTextAddress() { return &m_filterText; }
    // Splits the text into its blank-separated words; the same text again changes nothing.
    SceneEditionData& SetFilterText(const String& text);
    uint32_t          GetFilterWordCount() const { return m_filterWords.GetCount(); }
    const String&     GetFilterWord(uint32_t i) const { return m_filterWords[i]; }
    const Array<EditionQuadVertex, kMemoryTagMisc>& GetTerrainQuad() const { return m_terrainQuad; }
    // Where the selection bits of an object live: bit 0 selected, bit 1 through its group.
    bool              IsObjectSelected(const Object* object) const { return (GetObjectBits(object) & kObjectSelected) != 0; }
    uint8_t           GetObjectBits(const Object* object) const;
    // The three members that need no field.
    static uint32_t   AnswerOne() { return 1; }
    static uint32_t   AnswerZero() { return 0; }
    static uint64_t   CombineWords(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }
    // Packs (chunk, layer, item) into chunk << 20 | layer << 8 | item, and back.
    static uint32_t   PackTerrainItemKey(uint32_t chunk, uint32_t layer, uint32_t item) { return chunk << 20 | (layer & 0xFFFu) << 8 | (item & 0xFFu); }
    static void       UnpackTerrainItemKey(uint32_t key, uint32_t& chunk, uint32_t& layer, uint32_t& item)
    {
        chunk = key >> 20; layer = key >> 8 & 0xFFFu; item = key & 0xFFu;
    }

    // ---- preferences, stored and restored for the host ----
    float    GetPref1() const { return m_p1; }          void SetPref1(float v) { m_p1 = v; }
    uint32_t GetPref2() const { return m_p2; }          void SetPref2(uint32_t v) { m_p2 = v; }
    uint8_t  GetPref3() const { return m_p3 ? 1 : 0; }  void SetPref3(uint8_t v) { m_p3 = v; }
    uint8_t  GetPref4() const { return m_p4 ? 1 : 0; }  void SetPref4(uint8_t v) { m_p4 = v; }
    uint8_t  GetPref5() const { return m_p5 ? 1 : 0; }  void SetPref5(uint8_t v) { m_p5 = v; }
    uint16_t GetPref6() const { return m_p6; }          void SetPref6(uint16_t v) { m_p6 = v; }
    float    GetPref7() const { return m_p7; }          void SetPref7(float v) { m_p7 = v; }
    float    GetPref8() const { return m_p8; }          void SetPref8(float v) { m_p8 = v; }
    float    GetPref9() const { return m_p9; }          void SetPref9(float v) { m_p9 = v; }
    uint8_t  GetPref10() const { return m_p10[0] ? 1 : 0; } void SetPref10(uint8_t v) { m_p10[0] = v; }
    uint8_t  GetPref11() const { return m_p10[1] ? 1 : 0; } void SetPref11(uint8_t v) { m_p10[1] = v; }
    uint8_t  GetPref12() const { return m_p10[2]; }     void SetPref12(uint8_t v) { m_p10[2] = v; }
    uint8_t  GetPref13() const { return m_p10[3]; }     void SetPref13(uint8_t v) { m_p10[3] = v; }
    uint8_t  GetPref14() const { return m_p10[4]; }     void SetPref14(uint8_t v) { m_p10[4] = v; }
    uint8_t  GetPref15() const { return m_p10[5] ? 1 : 0; } void SetPref15(uint8_t v) { m_p10[5] = v; }
    uint8_t  GetPref16() const { return m_p10[6]; }     void SetPref16(uint8_t v) { m_p10[6] = v; }
    uint8_t  GetPref17() const { return m_p10[7] ? 1 : 0; } void SetPref17(uint8_t v) { m_p10[7] = v; }
    float    GetPref18() const { return m_p18; }        void SetPref18(float v) { m_p18 = v; }
    float    GetPref19() const { return m_p19; }        void SetPref19(float v) { m_p19 = v; }
    float    GetPref20() const { return m_p20; }        void SetPref20(float v) { m_p20 = v; }

    // ---- layers ----
    // Appends a layer whose colour follows its index; false when the array cannot grow.
    bool                AddLayer(uint32_t& index);
    // Nothing for the current layer or one out of range; the current layer stays the same.
    void                RemoveLayer(uint32_t i);
    // Keeps only the current layer, which becomes layer 0 (layer 0 when the current index is
    // out of range, so the instance never loses its first layer).
    void                RemoveOtherLayers();
    void                SwapLayers(uint32_t i, uint32_t j);
    bool                RenameLayer(uint32_t i, const String& name);
    // A static empty record for an index out of range.
    const EditionLayer& GetLayer(uint32_t i) const;
    uint32_t            GetLayerColor(uint32_t i) const { return i < m_layers.GetCount() ? m_layers[i].color : kMissingLayerColor; }
    // Normalised (below) and stored.
    bool                SetLayerColor(uint32_t i, uint32_t color);
    uint32_t            GetLayerMemberCount(uint32_t i) const { return i < m_layers.GetCount() ? m_layers[i].members.GetCount() : 0; }
    Object*             GetLayerMember(uint32_t i, uint32_t k) const;
    bool                SetLayerFlag0(uint32_t i, bool on) { return SetLayerFlag(i, EditionLayer::kFlag0, on); }
    bool                SetLayerLocked(uint32_t i, bool on) { return SetLayerFlag(i, EditionLayer::kFlagLocked, on); }
    bool                IsLayerFlag0(uint32_t i) const { return i < m_layers.GetCount() && (m_layers[i].flags & EditionLayer::kFlag0) != 0; }
    bool                IsLayerLocked(uint32_t i) const { return i < m_layers.GetCount() && (m_layers[i].flags & EditionLayer::kFlagLocked) != 0; }
    uint32_t            GetLayerCount() const { return m_layers.GetCount(); }
    uint16_t            GetCurrentLayer() const { return m_currentLayer; }
    // Stored as given.
    void                SetCurrentLayer(uint16_t i) { m_currentLayer = i; }
    // Lightness outside 15..220, or alpha below 255, is pulled back to a visible opaque colour.
    static uint32_t     NormalizeLayerColor(uint32_t color);

    // ---- settings record ----
    bool WriteSettings(File& file) const;
    // Reads within the record: a record that ends early stops there and answers false.
    bool ReadSettings(File& file);
    void CopySettings(const SceneEditionData& other);

    // ---- selection queries ----
    bool          IsSelected(const SelectionItem& item) const;
    bool          IsTerrainChunkSelected(uint32_t chunk) const { return IsSelected(SelectionItem{kKindTerrainChunk, chunk, 0, 0}); }
    bool          IsTerrainChunkAtPointSelected(const Vector3& point) const;
    uint32_t      GetSelectedCount(int32_t kind) const;
    uint32_t      GetSelectedObjectCount() const { return GetSelectedCount(kKindObject); }
    uint32_t      GetSelectedTerrainItemCount() const { return GetSelectedCount(kKindTerrainItem); }
    uint32_t      GetSelectedTerrainChunkCount() const { return GetSelectedCount(kKindTerrainChunk); }
    uint32_t      GetSelectedNavigationNodeCount() const { return GetSelectedCount(kKindNavNode); }
    // 0x7FFFFFFF stands for kind 0.
    uint32_t      GetSelectedCountOfMask(uint32_t mask) const { return GetSelectedCount(MaskKind(mask)); }
    bool          AreAllSelectedOfKind(int32_t kind) const { return GetSelectedCount(kind) == GetSelectedCount(kKindObject); }
    SelectionItem GetSelectedItem(int32_t kind, uint32_t i) const;
    uint32_t      GetSelectedTerrainChunk(uint32_t i) const { return GetSelectedItem(kKindTerrainChunk, i).a; }
    uint32_t      GetSelectedNavigationNode(uint32_t i) const { return GetSelectedItem(kKindNavNode, i).a; }
    uint32_t      GetSelectedTerrainItemKey(uint32_t i) const;
    uint32_t      GetLastSelectedTerrainItemKey() const;
    // The zero vector for an index out of range or an item that no longer exists.
    Vector3       GetSelectedTerrainItemPosition(uint32_t i) const;
    Vector3       GetLastSelectedTerrainItemPosition() const;
    SelectionItem GetFirstSelectedItem(int32_t kind);
    SelectionItem GetLastSelectedItem(int32_t kind);
    SelectionItem GetNextSelectedItem(const SelectionItem& item);
    Object*       GetFirstSelectedObject(uint32_t mask) const;
    // 0x7FFFFFFF gives the main selected object (the last one selected).
    Object*       GetLastSelectedObject(uint32_t mask) const;
    Object*       GetNextSelectedObject(const Object* object, uint32_t mask);
    // 0 none selected; 1 exactly one; 2 a selected group is an ancestor of every other
    // selected object; 3 more than one; 4 the reference object is selected; 5 a group is.
    bool          TestSelection(uint32_t predicate) const;
    bool          IsObjectDisplayed(const Object* object) const;
    bool          GetObjectsOnSegment(uint32_t kindMask, const Ray& segment, Array<Object*>& list) const;
    const SelectionList* GetSelectionList(int32_t kind) const { return m_selection.Get(kind); }

    // ---- selection changes ----
    void Select(const SelectionItem& item, bool on);
    void ToggleSelection(const SelectionItem& item) { Select(item, !IsSelected(item)); }
    void SelectTerrainItem(uint32_t key, bool on);
    void SelectTerrainChunk(uint32_t chunk, bool on) { Select(SelectionItem{kKindTerrainChunk, chunk, 0, 0}, on); }
    void ToggleTerrainItem(uint32_t key);
    void ToggleTerrainChunk(uint32_t chunk) { ToggleSelection(SelectionItem{kKindTerrainChunk, chunk, 0, 0}); }
    void ClearSelection(int32_t kind);
    void ClearTerrainItemSelection() { ClearSelection(kKindTerrainItem); }
    void ClearTerrainChunkSelection() { ClearSelection(kKindTerrainChunk); }
    void ClearNavigationNodeSelection() { ClearSelection(kKindNavNode); }
    // Removes the selected placed items from the terrain, last first, and empties kind -2.
    void DeleteSelectedTerrainItems();
    void ClickObject(Object* object);
    void SelectObject(Object* object, bool on);
    void SelectGroupDescendants(Object* group, bool on);
    void DeselectAllObjects(bool sceneWide);
    void ClearObjectSelection() { DeselectAllObjects(false); }

    // ---- tool and rectangle selection ----
    // The same tool again changes nothing; another one deselects the navigation nodes and
    // the objects, except that entering mesh editing (tool 14) keeps the objects and edits the
    // first selected shape. Leaving tool 14 ends the editing.
    void SetTool(int32_t tool);
    // Each thing of the current tool's kind whose point projects strictly inside the rectangle
    // of the two corners, in front of the active camera, is toggled, or selected or deselected.
    void ToggleInRectangle() { ApplyRectangle(false, true); }
    void SetInRectangle(bool on) { ApplyRectangle(true, on); }

    // ---- hover pick ----
    // The nearest displayed object (or the terrain) along the current ray, and the point the
    // pointer rests on: the hit, else the ground grid, else 20 units ahead of the camera.
    void UpdateHover();

    // ---- geometry of items, in world space; zeros for an item whose element does not exist ----
    Vector3        GetItemPosition(const SelectionItem& item) const;
    BoundingBox    GetItemBox(const SelectionItem& item) const;
    BoundingSphere GetItemSphere(const SelectionItem& item) const;
    // Over every item of every list (an object counts once per list it is in); false when
    // nothing is selected.
    bool           GetSelectionBox(BoundingBox& box) const;
    bool           GetSelectionSphere(BoundingSphere& sphere) const;
    // The global position of a transform: its own translation without parent, computed
    // through the parents while stale, else the cached matrix's translation divided by its w
    // (undivided when w is about 0).
    static Vector3 GetGlobalPosition(Transform& transform);

    // ---- gizmo ----
    // Each stores its value, enables all nine axes and hit-tests the current ray.
    void SetGizmoMode(int32_t mode);
    void SetGizmoVariant(int32_t variant);
    // 1 without a mode; else 0.125 x the distance from the current ray's start to the main
    // selected object (or the last selected placed item), times 1.5 x the active camera's
    // view-size factor.
    void UpdateGizmoSize();
    void RefreshGizmo() { UpdateGizmoSize(); HitTestGizmo(); }
    // The gizmo part under the current ray (0 none, 1 X, 2 Y, 3 Z, 4 the scale centre), 0 for
    // a part whose axes are disabled.
    void HitTestGizmo();
    // Whether the gizmo draws axis 1 (X), 2 (Y) or 3 (Z) as usable.
    bool IsAxisActive(uint32_t axis) const;
    // What a drag from one pointer segment to another does to the main selected object; the
    // host applies it. Zero, zero, identity and (1, 1, 1) when there is nothing to drag.
    Vector3    GetMoveDelta(const Ray& fromRay, const Ray& toRay);
    // The move along the ground: x and z follow the drag, y sets the object on what lies
    // under it (shapes other than the selected ones and its own descendants, and the terrain).
    Vector3    GetGroundMoveDelta(const Ray& fromRay, const Ray& toRay);
    Quaternion GetRotationDelta(const Ray& fromRay, const Ray& toRay);
    // Scale factors; uniformAxis is the direction that grows the scale centre's drag.
    Vector3    GetScaleDelta(const Ray& fromRay, const Ray& toRay, const Vector3& uniformAxis);

    // ---- mesh editing ----
    // Starts editing a shape with a mesh: the overlay becomes a copy of it whose mesh holds
    // the selected triangles. None ends the editing; the overlay stays until reset. Anything
    // else is ignored.
    void SetEditedShape(Object* shape);
    // Adds triangle t of the hovered subset to the overlay and the selection, or takes it out
    // of both; nothing for another subset, a triangle the subset does not have, or one the
    // overlay has no room for.
    void ToggleTriangle(int32_t subsetIndex, uint32_t triangle);
    // Splits the hovered subset of the edited shape's mesh into two new named meshes, the
    // unselected triangles and the selected ones, handed out with one reference each. False
    // (nothing made) without a selected triangle of that subset, an edited shape or both
    // outputs.
    bool SplitMeshBySelection(GFXMesh** rest, GFXMesh** selected, const String& restName, const String& selectedName);
    // The four corners of the rectangle on the terrain (centre and size: x along z, y along
    // x); false, and no corner, without a terrain.
    bool BuildTerrainQuad(const Vector2& centre, const Vector2& size);

    // ---- gizmo locks, clipboard, removed objects, identifier sets and outlines ----
    void     ResetAxisLocks() { SetAllAxesEnabled(1); }
    // Copies of the selected objects (not of children while picking takes their top group),
    // without identifiers; answers the number of selected objects.
    uint32_t CopySelectionToClipboard();
    // Storage stays allocated.
    void     ReleaseClipboard();
    void     ReleaseRemovedObjects();
    void     SetIdInSet(uint32_t set, uint32_t id, bool on);
    void     EmptyIdSet(uint32_t set);
    uint32_t GetIdSetCount(uint32_t set) const { return set < 4 ? m_idSets[set].GetCount() : 0; }
    uint32_t GetIdSetItem(uint32_t set, uint32_t i) const { return set < 4 && i < m_idSets[set].GetCount() ? m_idSets[set][i] : 0; }
    uint32_t GetIdSetCapacity(uint32_t set) const { return set < 4 ? m_idSets[set].GetCapacity() : 0; }
    // Outline 0 is A, 1 is B.
    void     AddOutlinePoint(uint32_t outline, const Vector3& point);
    void     EmptyOutline(uint32_t outline);
    uint32_t GetOutlinePointCount(uint32_t outline) const { return outline < 2 ? m_outlines[outline].GetCount() : 0; }
    Vector3  GetOutlinePoint(uint32_t outline, uint32_t i) const;
    uint32_t GetOutlineCapacity(uint32_t outline) const { return outline < 2 ? m_outlines[outline].GetCapacity() : 0; }
    // Takes the object and its group descendants out of the scene, holding one reference;
    // false (nothing changed) when it cannot be held.
    bool     RemoveObject(Object* object);
    Object*  RestoreLastRemovedObject();
    uint32_t GetRemovedObjectCount() const { return m_removedObjects.GetCount(); }

private:
    typedef HashTable<int32_t, SelectionList, kMemoryTagMisc> SelectionTable;

    static int32_t MaskKind(uint32_t mask) { return mask == kAllObjects ? 0 : int32_t(mask); }
    bool    SetLayerFlag(uint32_t i, uint32_t flag, bool on);
    void    SetObjectBits(const Object* object, uint8_t set, uint8_t clear);
    // The click rules once the wanted state is known.
    void    ApplyObjectSelection(Object* object, bool wanted);
    // Removes every item of the list whose first identifier is id.
    static void RemoveItemsOf(SelectionList& list, uint32_t id);
    Object* FindObject(uint32_t id) const;
    bool    ReadLayers(File& file);
    void    ApplyRectangle(bool set, bool on);
    // Tests one candidate of the hover pick; a nearer hit lowers best.
    bool    TestHoverCandidate(Object* object, const Ray& segment, float& best) const;
    // The main selected object's position, or the last selected placed item's; false for none.
    bool    GetGizmoCentre(Object*& object, Vector3& position) const;
    // Position, box half extents and sphere radius of an item; false when it does not exist.
    bool    GetItemGeometry(const SelectionItem& item, Vector3& position, Vector3& half, float& radius) const;

    Scene*                                   m_scene;
    Object*                                  m_referenceObject;
    Object*                                  m_editedShape;
    Object*                                  m_editOverlay;
    uint32_t                                 m_searchCursor;
    SelectionTable                           m_selection;
    HashTable<uint32_t, uint8_t, kMemoryTagMisc> m_objectBits;
    Array<uint32_t, kMemoryTagMisc>          m_idSets[4];
    Array<Object*, kMemoryTagMisc>           m_clipboard;
    Array<Object*, kMemoryTagMisc>           m_removedObjects;
    Array<EditionLayer, kMemoryTagMisc>      m_layers;
    uint16_t                                 m_currentLayer;
    Object*                                  m_hoveredObject;
    const GFXMeshSubsetOverride*             m_hoveredSubset;
    uint32_t                                 m_hoverValue;
    Vector3                                  m_hoverPoint;
    int32_t                                  m_hoveredSubsetIndex;
    int32_t                                  m_hoveredTriangle;
    int32_t                                  m_hoveredTerrainChunk;
    int32_t                                  m_hoverIndex;
    int32_t                                  m_gizmoMode;
    int32_t                                  m_gizmoVariant;
    float                                    m_gizmoSize;
    uint8_t                                  m_activeAxis;
    Ray                                      m_currentRay;
    Ray                                      m_previousRay;
    uint8_t                                  m_gizmoHidden;
    uint8_t                                  m_dragging;
    uint8_t                                  m_axisEnabled[9];
    int32_t                                  m_selectInsideGroups;
    int32_t                                  m_rectangleActive;
    int32_t                                  m_tool;
    uint32_t                                 m_displayFlags;
    int32_t                                  m_gizmoLocalSpace;
    int32_t                                  m_auxValue;
    float                                    m_rectCornerA[2];
    float                                    m_rectCornerB[2];
    int32_t                                  m_measureShown;
    Vector3                                  m_measureStart;
    Vector3                                  m_measureEnd;
    int32_t                                  m_brushShape;
    float                                    m_brushRadius;
    Vector3                                  m_brushPosition;
    Vector3                                  m_brushNormal;
    Array<Vector3, kMemoryTagMisc>           m_outlines[2];
    Array<EditionQuadVertex, kMemoryTagMisc> m_terrainQuad;
    RefCounted*                              m_heldResource;
    uint8_t                                  m_uniformHighlight;
    float                                    m_gridCellSize;
    int32_t                                  m_gridCellCount;
    String                                   m_statusText;
    String                                   m_filterText;
    Array<String, kMemoryTagMisc>            m_filterWords;
    float                                    m_p1;
    uint32_t                                 m_p2;
    uint8_t                                  m_p3;
    uint8_t                                  m_p4;
    uint8_t                                  m_p5;
    uint16_t                                 m_p6;
    float                                    m_p7;
    float                                    m_p8;
    float                                    m_p9;
    uint8_t                                  m_p10[8]; // p10 to p17
    float                                    m_p18;
    float                                    m_p19;
    float                                    m_p20;
};
