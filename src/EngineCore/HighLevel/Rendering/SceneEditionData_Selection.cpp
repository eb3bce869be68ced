// Selection of SceneEditionData: the kind lists kept in step, the queries over them, clicks
// with the group rules, scene-wide deselection and the display filter.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationNode.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"

namespace
{
// Returned where a query finds nothing.
const SelectionItem kNoItem = {0, 0, 0, 0};

// The object kind bits that have a list of their own.
const uint32_t kObjectKindBits = 0x3FF;
// The lists a whole-object selection keeps in step, in their order; colliders keep only
// what was selected as colliders.
const uint32_t kKindsFollowingObject[] = {
    ObjectAttributes::kTypeCamera, ObjectAttributes::kTypeGroup,    ObjectAttributes::kTypeLight,
    ObjectAttributes::kTypeSfx,    ObjectAttributes::kTypeShape,    ObjectAttributes::kTypeSensor,
    ObjectAttributes::kTypeOccluder, ObjectAttributes::kTypeProjector, ObjectAttributes::kTypeReflector};
// All ten kind lists, colliders included. ClearSelection empties these, while Select on a whole
// object updates just the nine above.
const uint32_t kObjectKindLists[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

// Element lists of an sfx object, as an item's b.
const uint32_t kSfxEmitters = 0, kSfxFields = 1, kSfxTrails = 2;
// Which part of a shape an item names, as its b.
const uint32_t kShapeWhole = 0, kShapeCurve = 1;

bool IsObjectKindBit(int32_t kind)
{
    // Accepts exactly one bit within the mask: 4 passes, 6 fails as two bits, and 1024 fails as
    // outside it.
    return kind > 0 && (uint32_t(kind) & ~kObjectKindBits) == 0 && (uint32_t(kind) & (uint32_t(kind) - 1)) == 0;
}

// Whether a placed item sorts before another in (chunk, layer, item) order.
bool TerrainItemBefore(const SelectionItem& x, const SelectionItem& y)
{
    // The first field that differs decides, so (2, 0, 5) sorts before (2, 1, 0).
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    return x.c < y.c;
}
} // namespace

Object* SceneEditionData::FindObject(uint32_t id) const
{
    // Items hold IDs, so the object is looked up anew on each use, and callers have to expect
    // null.
    return m_scene ? m_scene->GetObjectByID(id) : nullptr;
}

void SceneEditionData::RemoveItemsOf(SelectionList& list, uint32_t id)
{
    // Walks backwards because removal shifts the later entries down; going forwards would skip the
    // one after each removal. Only a is compared, so all elements of the object go at once.
    for (uint32_t i = list.GetCount(); i-- > 0;)
        if (list[i].a == id) list.RemoveAt(i);
}

// ---- queries ----

bool SceneEditionData::IsSelected(const SelectionItem& item) const
{
    // A kind without a list counts as having nothing selected.
    const SelectionList* list = m_selection.Get(item.kind);
    if (!list) return false;
    for (const SelectionItem& held : *list)
        if (held == item) return true;
    return false;
}

bool SceneEditionData::IsTerrainChunkAtPointSelected(const Vector3& point) const
{
    const Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    uint32_t       chunk   = 0;
    // The chunk number is read just after a successful lookup; a point off the terrain gives
    // false.
    return terrain && terrain->FindChunkAtPoint(point, false, chunk) && IsTerrainChunkSelected(chunk);
}

uint32_t SceneEditionData::GetSelectedCount(int32_t kind) const
{
    const SelectionList* list = m_selection.Get(kind);
    return list ? list->GetCount() : 0;
}

SelectionItem SceneEditionData::GetSelectedItem(int32_t kind, uint32_t i) const
{
    const SelectionList* list = m_selection.Get(kind);
    // Returned by value, so the result stays valid when the list changes afterwards.
    return list && i < list->GetCount() ? (*list)[i] : kNoItem;
}

uint32_t SceneEditionData::GetSelectedTerrainItemKey(uint32_t i) const
{
    if (i >= GetSelectedCount(kKindTerrainItem)) return kNoTerrainItemKey;
    const SelectionItem item = GetSelectedItem(kKindTerrainItem, i);
    return PackTerrainItemKey(item.a, item.b, item.c);
}

uint32_t SceneEditionData::GetLastSelectedTerrainItemKey() const
{
    const uint32_t count = GetSelectedCount(kKindTerrainItem);
    // The count is tested first because it is unsigned: 0 - 1 would become a huge index.
    return count ? GetSelectedTerrainItemKey(count - 1) : kNoTerrainItemKey;
}

Vector3 SceneEditionData::GetSelectedTerrainItemPosition(uint32_t i) const
{
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain || i >= GetSelectedCount(kKindTerrainItem)) return Vector3::Zero();
    const SelectionItem           item  = GetSelectedItem(kKindTerrainItem, i);
    TerrainChunk*                 chunk = terrain->GetChunk(item.a);
    const TerrainChunkVegetation* entry = chunk ? chunk->GetVegetation().Get(item.b) : nullptr;
    // The item may name an instance that has since been removed; zero is returned then, as for an
    // index out of range.
    if (!entry || item.c >= entry->instances.GetCount()) return Vector3::Zero();
    const float* p = entry->instances[item.c].position;
    return Vector3(p[0], p[1], p[2]);
}

Vector3 SceneEditionData::GetLastSelectedTerrainItemPosition() const
{
    const uint32_t count = GetSelectedCount(kKindTerrainItem);
    return count ? GetSelectedTerrainItemPosition(count - 1) : Vector3::Zero();
}

SelectionItem SceneEditionData::GetFirstSelectedItem(int32_t kind)
{
    // Starts a walk: the cursor remembers where the item last returned stands, so that
    // GetNextSelectedItem need not search for it.
    m_searchCursor = 0;
    return GetSelectedItem(kind, 0);
}

SelectionItem SceneEditionData::GetLastSelectedItem(int32_t kind)
{
    const uint32_t count = GetSelectedCount(kind);
    // For an empty list this wraps to the largest value, which GetNextSelectedItem recognises as
    // out of range.
    m_searchCursor       = count - 1;
    return count ? GetSelectedItem(kind, count - 1) : kNoItem;
}

SelectionItem SceneEditionData::GetNextSelectedItem(const SelectionItem& item)
{
    const SelectionList* list = m_selection.Get(item.kind);
    if (!list) return kNoItem;
    uint32_t at = m_searchCursor;
    // The cursor is just a hint, shared by all kinds, and is trusted when the item is really found
    // there. Otherwise the list is searched from the start, so walks stay correct after changes or
    // when two are interleaved.
    if (at >= list->GetCount() || (*list)[at] != item)
    {
        for (at = 0; at < list->GetCount() && (*list)[at] != item; ++at) {}
        if (at >= list->GetCount()) return kNoItem;
    }
    // At the end the cursor stays where it is and kNoItem ends the walk.
    if (at + 1 >= list->GetCount()) return kNoItem;
    m_searchCursor = at + 1;
    return (*list)[at + 1];
}

Object* SceneEditionData::GetFirstSelectedObject(uint32_t mask) const
{
    const int32_t kind = MaskKind(mask);
    return GetSelectedCount(kind) ? FindObject(GetSelectedItem(kind, 0).a) : nullptr;
}

Object* SceneEditionData::GetLastSelectedObject(uint32_t mask) const
{
    const int32_t  kind  = MaskKind(mask);
    const uint32_t count = GetSelectedCount(kind);
    return count ? FindObject(GetSelectedItem(kind, count - 1).a) : nullptr;
}

Object* SceneEditionData::GetNextSelectedObject(const Object* object, uint32_t mask)
{
    const SelectionList* list = object ? m_selection.Get(MaskKind(mask)) : nullptr;
    if (!list) return nullptr;
    // The object's own items stand together (a whole-object selection appends them in one
    // go): past the first, skip the others that name it.
    const uint32_t id = object->GetID();
    // With object IDs 7, 7, 7, 9 in the list, asking for the one after 7 skips to the 9.
    uint32_t       at = 0;
    while (at < list->GetCount() && (*list)[at].a != id) ++at;
    // An object no longer in the list ends the walk, so a caller that deselects as it goes must
    // fetch the next object first.
    if (at >= list->GetCount()) return nullptr;
    while (at < list->GetCount() && (*list)[at].a == id) ++at;
    if (at >= list->GetCount()) return nullptr;
    m_searchCursor = at;
    return FindObject((*list)[at].a);
}

bool SceneEditionData::TestSelection(uint32_t predicate) const
{
    // Dereferenced without a check: the object list has to exist in m_selection from the start.
    const SelectionList& objects = *m_selection.Get(kKindObject);
    const uint32_t       count   = objects.GetCount();
    switch (predicate)
    {
    case 0: return count == 0;
    case 1: return count == 1;
    case 3: return count > 1;
    case 4:
        if (!m_referenceObject) return false;
        for (const SelectionItem& item : objects)
            if (item.a == m_referenceObject->GetID()) return true;
        return false;
    case 5: return GetSelectedCount(ObjectAttributes::kTypeGroup) > 0;
    // True when one selected group is an ancestor of all the other selected objects. A group
    // selected alone qualifies, since there is no other to fail the test.
    case 2:
        for (const SelectionItem& candidate : objects)
        {
            const Object* group = FindObject(candidate.a);
            if (!group || !group->HasKind(ObjectAttributes::kTypeGroup)) continue;
            bool ancestorOfAll = true;
            for (const SelectionItem& other : objects)
            {
                if (other.a == candidate.a) continue;
                const Object* o = FindObject(other.a);
                // A selected ID that no longer resolves counts as outside the group.
                if (!o || !group->IsAncestorOf(o))
                {
                    ancestorOfAll = false;
                    break;
                }
            }
            if (ancestorOfAll) return true;
        }
        return false;
    default: return false;
    }
}

bool SceneEditionData::IsObjectDisplayed(const Object* object) const
{
    if (!object || !object->TestStateFlag(Object::kStateVisible)) return false;
    // A hidden parent hides its children, whatever their own flag says.
    if (object->GetParent() && !object->GetParent()->IsVisible()) return false;
    // Display bit n stands for object kind 1 << (n - 1), so bit 5 shows kind 16. One matching kind
    // is enough for an object that has several.
    for (uint32_t bit = 1; bit <= 10; ++bit)
        if (IsDisplayBitSet(bit) && object->HasKind(1u << (bit - 1))) return true;
    // Display bit 0 covers objects that have none of the ten kinds.
    return IsDisplayBitSet(0) && !object->HasKind(kObjectKindBits);
}

bool SceneEditionData::GetObjectsOnSegment(uint32_t kindMask, const Ray& segment, Array<Object*>& list) const
{
    return m_scene && m_scene->CollectObjectsOnSegment(kindMask, segment, list);
}

// ---- changes ----

void SceneEditionData::Select(const SelectionItem& item, bool on)
{
    // Adding an item already held or removing one that is absent leaves its own list unchanged, so
    // callers may repeat a call.
    SelectionList* list = m_selection.Get(item.kind);
    if (!list) return;
    uint32_t at = 0;
    while (at < list->GetCount() && (*list)[at] != item) ++at;
    if (on && at == list->GetCount()) list->Add(item);
    else if (!on && at < list->GetCount()) list->RemoveAt(at);

    if (IsObjectKindBit(item.kind))
    {
        SelectionList& objects = *m_selection.Get(kKindObject);
        // An item of a kind list brings its object into the object list. Removing first prevents
        // duplicates and moves the object to the end, where the most recent selection stands.
        RemoveItemsOf(objects, item.a);
        if (on) objects.Add(SelectionItem{kKindObject, item.a, 0, 0});
        return;
    }
    // Terrain, navigation and other kinds have no lists to keep in step.
    if (item.kind != kKindObject) return;

    Object* object = FindObject(item.a);
    if (!object) return;
    const uint32_t id = item.a;
    for (uint32_t bit : kKindsFollowingObject)
    {
        if (!object->HasKind(bit)) continue;
        SelectionList& kindList = *m_selection.Get(int32_t(bit));
        // Done for selecting as well: the element lists are rebuilt from the object's present
        // state, without duplicates or leftovers.
        RemoveItemsOf(kindList, id);
        if (!on) continue;
        const int32_t kind = int32_t(bit);
        if (bit == ObjectAttributes::kTypeSfx)
        {
            const ObjectSfxAttributes* sfx = object->GetSfxAttributes();
            if (!sfx) continue;
            // An object with ID 7, two emitters and one trail gets (b, c) of (0, 0), (0, 1) and
            // (2, 0). One without elements adds nothing to the sfx list.
            for (uint32_t i = 0; i < sfx->GetParticleEmitterCount(); ++i) kindList.Add(SelectionItem{kind, id, kSfxEmitters, i});
            for (uint32_t i = 0; i < sfx->GetParticleAttractorFieldCount(); ++i) kindList.Add(SelectionItem{kind, id, kSfxFields, i});
            for (uint32_t i = 0; i < sfx->GetTrailCount(); ++i) kindList.Add(SelectionItem{kind, id, kSfxTrails, i});
        }
        else if (bit == ObjectAttributes::kTypeShape)
        {
            // The whole shape comes first and its curves after it, so the first shape item of an
            // object stands for the mesh as a whole.
            kindList.Add(SelectionItem{kind, id, kShapeWhole, 0});
            const ObjectShapeAttributes* shape = object->GetShapeAttributes();
            for (uint32_t i = 0; shape && i < shape->GetCurveCount(); ++i) kindList.Add(SelectionItem{kind, id, kShapeCurve, i});
        }
        else if (bit == ObjectAttributes::kTypeSensor)
        {
            const ObjectSensorAttributes* sensor = object->GetSensorAttributes();
            // Here b is the shape's index and c is unused, which is how GetItemGeometry reads it.
            for (uint32_t i = 0; sensor && i < sensor->GetShapeCount(); ++i) kindList.Add(SelectionItem{kind, id, i, 0});
        }
        else
        {
            kindList.Add(SelectionItem{kind, id, 0, 0});
        }
    }
}

void SceneEditionData::SelectTerrainItem(uint32_t key, bool on)
{
    uint32_t chunk = 0, layer = 0, item = 0;
    UnpackTerrainItemKey(key, chunk, layer, item);
    Select(SelectionItem{kKindTerrainItem, chunk, layer, item}, on);
}

void SceneEditionData::ToggleTerrainItem(uint32_t key)
{
    uint32_t chunk = 0, layer = 0, item = 0;
    UnpackTerrainItemKey(key, chunk, layer, item);
    ToggleSelection(SelectionItem{kKindTerrainItem, chunk, layer, item});
}

void SceneEditionData::ClearSelection(int32_t kind)
{
    SelectionList* list = m_selection.Get(kind);
    if (list) list->RemoveAll(false);
    // The kind lists mirror the object list, so they must be emptied with it.
    if (kind == kKindObject)
        for (uint32_t bit : kObjectKindLists) m_selection.Get(int32_t(bit))->RemoveAll(false);
    if (kind == kKindNavNode && m_scene && m_scene->GetNavigationMesh())
    {
        SceneNavigationMesh* mesh = m_scene->GetNavigationMesh();
        // Clears the mirrored bit on all nodes, not just the listed ones, and leaves their other
        // bits alone.
        for (uint32_t i = 0; i < mesh->GetNodeCount(); ++i) mesh->GetNode(int32_t(i))->selection &= uint8_t(~1u);
    }
}

void SceneEditionData::DeleteSelectedTerrainItems()
{
    SelectionList& items   = *m_selection.Get(kKindTerrainItem);
    Terrain*       terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (terrain)
    {
        // Last first, so that removing an item never moves one still to be removed. The order
        // is by (chunk, layer, item) itself: a packed key would wrap large indices.
        for (uint32_t i = 0; i < items.GetCount(); ++i)
            for (uint32_t j = i + 1; j < items.GetCount(); ++j)
                if (TerrainItemBefore(items[i], items[j]))
                {
                    // Swaps when the earlier place holds the smaller item, which yields descending
                    // order. Items 2 and 5 of a layer are removed as 5, then 2; the other way
                    // round, 5 would have moved to 4.
                    const SelectionItem t = items[i];
                    items[i]              = items[j];
                    items[j]              = t;
                }
        for (const SelectionItem& item : items)
        {
            terrain->RemovePlacedItem(item.a, item.b, item.c);
            TerrainChunk*                 chunk = terrain->GetChunk(item.a);
            const TerrainChunkVegetation* entry = chunk ? chunk->GetVegetation().Get(item.b) : nullptr;
            // The layer is looked up again after the removal, and when its last instance is gone
            // the chunk is taken out of that layer.
            if (entry && entry->instances.IsEmpty()) terrain->RemoveChunkFromVegetationLayer(item.a, item.b);
        }
    }
    // The removed indices now name nothing or another instance, so the whole list is dropped.
    ClearSelection(kKindTerrainItem);
}

void SceneEditionData::ClickObject(Object* object)
{
    // A click flips the state held in the object's own bits, without searching the selection
    // lists.
    if (object) ApplyObjectSelection(object, (GetObjectBits(object) & kObjectSelected) == 0);
}

void SceneEditionData::SelectObject(Object* object, bool on)
{
    if (object) ApplyObjectSelection(object, on);
}

// Top-level objects, and all objects while selecting inside groups, are handled directly, a
// top-level group together with its descendants. A click on any other child goes to its topmost
// ancestor.
void SceneEditionData::ApplyObjectSelection(Object* object, bool wanted)
{
    if (!object->GetParent() || m_selectInsideGroups)
    {
        if (object->HasKind(ObjectAttributes::kTypeGroup) && !m_selectInsideGroups) SelectGroupDescendants(object, wanted);
        else
        {
            Select(SelectionItem{kKindObject, object->GetID(), 0, 0}, wanted);
            // Lists and object bits describe the same state and are changed together.
            if (wanted) SetObjectBits(object, kObjectSelected, 0);
            else SetObjectBits(object, 0, kObjectSelected | kObjectSelectedByGroup);
        }
    }
    else if (!m_rectangleActive)
    {
        // A child outside a group's inside is clicked through its topmost group.
        Object* top = object;
        while (top->GetParent()) top = top->GetParent();
        // The root has no parent, so this recurses just once. During a rectangle selection it is
        // not done: two children hit would flip their root on and off again.
        ClickObject(top);
    }
    ResetAxisLocks();
}

void SceneEditionData::SelectGroupDescendants(Object* group, bool on)
{
    if (!group) return;
    const ObjectGroupAttributes* children = group->GetGroupAttributes();
    for (uint32_t i = 0; children && i < children->GetChildCount(); ++i)
    {
        Object* child = children->GetChildAt(i);
        if (!child) continue;
        // Select runs just for children whose state differs, so one already selected keeps its
        // place in the lists.
        const bool selected = (GetObjectBits(child) & kObjectSelected) != 0;
        if (on != selected) Select(SelectionItem{kKindObject, child->GetID(), 0, 0}, on);
        // The second bit marks an object that was selected through its group rather than by
        // itself.
        if (on) SetObjectBits(child, kObjectSelected | kObjectSelectedByGroup, 0);
        else SetObjectBits(child, 0, kObjectSelected | kObjectSelectedByGroup);
        if (child->HasKind(ObjectAttributes::kTypeGroup)) SelectGroupDescendants(child, on);
    }
    if (on)
    {
        // Comes after the children, so a newly selected topmost group ends up last in the object
        // list. A nested group was already selected by the call for its parent and is not added
        // again.
        if (!(GetObjectBits(group) & kObjectSelected)) Select(SelectionItem{kKindObject, group->GetID(), 0, 0}, true);
        SetObjectBits(group, kObjectSelected, 0);
    }
    else
    {
        SetObjectBits(group, 0, kObjectSelected | kObjectSelectedByGroup);
        Select(SelectionItem{kKindObject, group->GetID(), 0, 0}, false);
    }
}

void SceneEditionData::DeselectAllObjects(bool sceneWide)
{
    if (!sceneWide)
    {
        // Empties the selection lists without walking the scene.
        ClearSelection(kKindObject);
        return;
    }
    if (!m_scene) return;
    SceneObjectIterator it;
    for (Object* object = it.First(m_scene, kAllObjects); object; object = it.Next())
    {
        // Both bits are cleared on each object visited, whether or not it was listed, and Select
        // then takes it out of the lists.
        SetObjectBits(object, 0, kObjectSelected | kObjectSelectedByGroup);
        Select(SelectionItem{kKindObject, object->GetID(), 0, 0}, false);
    }
}
