// The scene's queries over many objects at once, the reference and model filters, models made
// from objects, the removal of runtime objects and the copy of a whole scene.
#include <cctype>
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
const char* const kNoObjectsForModel   = "Cannot create an empty object model";
const char* const kObjectHasModel      = "Cannot create an object model for an object that already have one";
const char* const kModelNotMade        = "Cannot create object model : unknown reason";
const char* const kDefaultObjectName   = "New Object";
// Below this squared length a segment has no direction.
const float kMinSquaredSegmentLength = 1e-10f;

// The selection rule of SceneObjectIterator::First, applied to one object.
bool IsSelected(const Object* object, uint32_t kindMask)
{
    // The all-kinds mask is tested before anything else, so it takes objects with or without kind
    // flags. A mask of zero is not "no filter": it selects just the objects that have no kind flag
    // at all. Other masks are left to HasKind.
    if (kindMask == Scene::kAllKindsMask) return true;
    return kindMask == 0 ? object->GetKindFlags() == 0 : object->HasKind(kindMask);
}

// Left squared so that callers can compare it with a squared limit and need no square root.
float SquaredDistance(const Vector3& a, const Vector3& b)
{
    const Vector3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Two independent marks count: the temporary state, or the runtime bit inside the identifier.
// CreateModelFromObjects leaves such objects out and RemoveRuntimeObjects takes them away, so a
// change to this test moves both.
bool IsRuntimeObject(const Object* object)
{
    return object->TestStateFlag(Object::kStateTemporary) || (object->GetID() & Object::kRuntimeIDFlag) != 0;
}

// Whether the name passes a filter: it contains the text (or starts with it, for a prefix),
// byte for byte or after both went to lower case. The compare allocates nothing.
bool NameMatches(const String& name, const String& text, bool prefix, bool caseSensitive)
{
    const uint32_t nameLength = name.GetLength(), textLength = text.GetLength();
    // This return also protects the unsigned subtraction below, which would wrap to a huge last
    // start if the text were longer than the name.
    if (textLength > nameLength) return false;
    const char*    n    = name.Chars();
    const char*    t    = text.Chars();
    // The last position where the text still fits. For the name "Rock_01" and the text "01" it is
    // 7 - 2 = 5, and the match is found at start 5; with prefix set, start 0 is the single try,
    // and the same pair fails.
    const uint32_t last = prefix ? 0 : nameLength - textLength;
    for (uint32_t start = 0; start <= last; ++start)
    {
        uint32_t i = 0;
        for (; i < textLength; ++i)
        {
            // The casts to unsigned char matter for bytes above 127: where char is signed they
            // would be negative, and std::tolower is undefined for negative values other than EOF.
            const unsigned char a = static_cast<unsigned char>(n[start + i]), b = static_cast<unsigned char>(t[i]);
            if (caseSensitive ? a != b : std::tolower(a) != std::tolower(b)) break;
        }
        // The inner loop reached the end of the text without a mismatch. An empty text gets here
        // at once, so it matches any name.
        if (i == textLength) return true;
    }
    return false;
}

// Keeps, in order, the entries whose name is empty or matches.
template <typename List, typename NameOf>
void KeepMatching(List& list, const String& text, bool prefix, bool caseSensitive, NameOf nameOf)
{
    uint32_t i = 0;
    // The count is read again on each pass because RemoveAt shortens the list. The whole list is
    // walked, so entries the caller had in it before the collection are filtered as well.
    while (i < list.GetCount())
    {
        // The reference points at the entry's own name, so it must not be used after the RemoveAt
        // below.
        const String& name = nameOf(list[i]);
        if (name.IsEmpty() || NameMatches(name, text, prefix, caseSensitive)) ++i;
        else list.RemoveAt(i); // the next entry moves into i and is examined in turn
    }
}

// Calls visit(source object, copied object) for the two hierarchies, children paired by index
// down to the shorter child list.
template <typename Visit> void WalkPairs(const Object* source, Object* copy, Visit visit)
{
    // A parent pair is visited before its children. The visitor is passed by value at each level,
    // so a visitor that has to gather state across the walk must hold it by reference or pointer.
    visit(source, copy);
    const ObjectGroupAttributes* from = source->GetGroupAttributes();
    const ObjectGroupAttributes* to   = copy->GetGroupAttributes();
    // The walk ends at a pair where either side is no group; whatever lies below the other side is
    // not visited.
    if (!from || !to) return;
    const uint32_t count = from->GetChildCount() < to->GetChildCount() ? from->GetChildCount() : to->GetChildCount();
    for (uint32_t i = 0; i < count; ++i) WalkPairs(from->GetChildAt(i), to->GetChildAt(i), visit);
}

// Makes a new buffer with the source's format, dynamic flag and vertex count, then copies all the
// vertices. The caller owns the reference it gets and must release it; null means that the
// creation or the copy failed.
GFXVertexBuffer* CopyOfBuffer(GFXVertexBuffer* source)
{
    GFXVertexBuffer* copy = nullptr;
    if (!GFXVertexBuffer::Create(source->GetFormat(), source->IsDynamic(), source->GetVertexCount(), copy) ||
        !copy->CopyVertices(source, 0, 0, source->GetVertexCount(), nullptr))
    {
        // The creation may have succeeded and the vertex copy failed, in which case the half-made
        // buffer still has to be given back.
        if (copy) copy->Release();
        return nullptr;
    }
    return copy;
}
} // namespace

// ---- references and models ----

namespace
{
// Whether the collection grew the list: the neighbours' collections do not all report that
// faithfully yet, and an empty collection must make a filter give false.
bool CollectResourcesForFilter(Scene& scene, uint32_t objectKindMask, uint32_t kindFilter, ResourceRefList& list)
{
    // Growth is measured against the count on entry, so a list that already holds entries does not
    // count as a result by itself. If the collection adds nothing, the filters return false and
    // leave those earlier entries unfiltered.
    const uint32_t before = list.GetCount();
    scene.CollectReferencedResources(objectKindMask, kindFilter, list, false, false, false);
    return list.GetCount() > before;
}

// The same growth test for models. Objects are not skipped here, so both the scene's objects and
// the terrain's vegetation can supply the models that the name filters see.
bool CollectModelsForFilter(Scene& scene, uint32_t kindMask, Array<ObjectModel*>& list)
{
    const uint32_t before = list.GetCount();
    scene.CollectReferencedModels(kindMask, list, false);
    return list.GetCount() > before;
}
} // namespace

// The terrain is asked even when skipObjects is set, which makes that flag the way to get the
// terrain's models alone. The result tells whether either side reported an addition.
bool Scene::CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list, bool skipObjects)
{
    bool added = false;
    if (!skipObjects)
    {
        for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
        {
            Object* object = m_objects.GetValueAt(i);
            // The |= form calls the collection for each selected object whatever came before.
            // Written as added = added || ..., it would stop collecting after the first success.
            if (IsSelected(object, kindMask)) added |= object->CollectReferencedModels(kindMask, list);
        }
    }
    // The terrain's vegetation models follow the objects' (a model already listed stays once).
    if (m_terrain) added |= m_terrain->CollectReferencedModels(kindMask, list);
    return added;
}

bool Scene::FindReferencedResourcesByName(uint32_t objectKindMask, uint32_t kindFilter, const String& text,
                                          ResourceRefList& list, bool caseSensitive)
{
    // The collection runs before the text is tested, so with an empty text the result is false but
    // the list has still received the unfiltered resources. True means that the collection added
    // something; the filter may since have removed every entry.
    if (!CollectResourcesForFilter(*this, objectKindMask, kindFilter, list) || text.IsEmpty()) return false;
    KeepMatching(list, text, false, caseSensitive, [](const ResourceRef& r) -> const String& { return r.name; });
    return true;
}

bool Scene::FindReferencedResourcesByPrefix(uint32_t objectKindMask, uint32_t kindFilter, const String& text,
                                            ResourceRefList& list, bool caseSensitive)
{
    // Same contract as the search by name; what differs is the prefix flag given to KeepMatching,
    // which ties the match to the first character.
    if (!CollectResourcesForFilter(*this, objectKindMask, kindFilter, list) || text.IsEmpty()) return false;
    KeepMatching(list, text, true, caseSensitive, [](const ResourceRef& r) -> const String& { return r.name; });
    return true;
}

bool Scene::FindReferencedModelsByName(uint32_t kindMask, const String& text, Array<ObjectModel*>& list, bool caseSensitive)
{
    // As with resources, the list is filled before an empty text is refused, so a caller must not
    // read false as "list unchanged".
    if (!CollectModelsForFilter(*this, kindMask, list) || text.IsEmpty()) return false;
    KeepMatching(list, text, false, caseSensitive, [](ObjectModel* m) -> const String& { return m->GetName(); });
    return true;
}

bool Scene::FindReferencedModelsByPrefix(uint32_t kindMask, const String& text, Array<ObjectModel*>& list, bool caseSensitive)
{
    if (!CollectModelsForFilter(*this, kindMask, list) || text.IsEmpty()) return false;
    KeepMatching(list, text, true, caseSensitive, [](ObjectModel* m) -> const String& { return m->GetName(); });
    return true;
}

// ---- object queries ----

bool Scene::CollectObjects(uint32_t kindMask, Array<Object*>& list)
{
    bool added = false;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        // Matches are appended and the list is not cleared first, so a caller who wants just this
        // query's objects has to pass an empty list. True needs at least one Add that gave a valid
        // index.
        if (IsSelected(object, kindMask)) added |= list.Add(object) != Array<Object*>::kInvalidIndex;
    }
    return added;
}

bool Scene::CollectObjectsInSphere(uint32_t kindMask, const BoundingSphere& sphere, Array<Object*>& list)
{
    bool added = false;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        if (!IsSelected(object, kindMask)) continue;
        const BoundingSphere& own = object->GetBoundingSphere();
        const float           sum = own.radius + sphere.radius;
        // Two spheres meet when their centres are closer than the sum of the radii, compared here
        // in squares. With radii 1 and 2 the limit is 9: centres 2.9 apart give 8.41 and are
        // taken, centres exactly 3 apart merely touch and are left out.
        if (SquaredDistance(own.center, sphere.center) < sum * sum) added |= list.Add(object) != Array<Object*>::kInvalidIndex;
    }
    return added;
}

bool Scene::CollectObjectsNearObject(uint32_t kindMask, const Object* object, Array<Object*>& list)
{
    // The query uses the object's own bounding sphere and does not exclude the object. If it is in
    // this scene, passes the mask and has a radius above zero, it finds itself, at distance zero.
    if (!object) return false;
    return CollectObjectsInSphere(kindMask, object->GetBoundingSphere(), list);
}

bool Scene::CollectObjectsOnSegment(uint32_t kindMask, const Ray& segment, Array<Object*>& list)
{
    bool added = false;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        // The test is against the bounding sphere, so an object listed here may still be missed by
        // the segment at the level of its shape; PickShapeOnSegment makes that finer test.
        if (IsSelected(object, kindMask) && segment.IntersectsSphere(object->GetBoundingSphere()))
            added |= list.Add(object) != Array<Object*>::kInvalidIndex;
    }
    return added;
}

bool Scene::CollectObjectsInFrustum(uint32_t kindMask, const Frustum& frustum, Array<Object*>& list)
{
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        if (IsSelected(object, kindMask) && IsObjectInFrustum(object, frustum)) list.Add(object);
    }
    // The result is true whether or not an object was added, so callers have to look at the list
    // itself to learn if anything was in the frustum.
    return true;
}

// Works in two stages: the bounding spheres narrow the scene down to candidates, then each
// candidate's shape gives its nearest hit and the closest one wins. The object is set to null
// first, so it is null whenever the result is false.
bool Scene::PickShapeOnSegment(uint32_t kindMask, const Ray& segment, Object*& object, Vector3* point, Vector3* normal)
{
    object = nullptr;
    // The candidate list is a member reused between calls. Nothing called while it is being walked
    // may refill it, and it has to be emptied before use because the collection appends.
    m_scratchList.RemoveAll(false);
    if (!CollectObjectsOnSegment(kindMask, segment, m_scratchList)) return false;
    const Vector3 direction = segment.GetDirection();
    const float   squaredLength = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    // The search starts from the squared length of the segment, so a hit has to lie nearer than
    // its far end. For a direction of (0, 0, -10) that is 100; hits at squared distances 36 and 25
    // lower it to 36 and then 25, and the second object wins.
    float         best = squaredLength;
    for (uint32_t i = 0; i < m_scratchList.GetCount(); ++i)
    {
        Object*                candidate = m_scratchList[i];
        ObjectShapeAttributes* shape     = candidate->GetShapeAttributes();
        float                  squared   = 0.0f;
        // Candidates without shape attributes, or whose shape the segment does not hit, drop out
        // here. The two null arguments decline the outputs this search has no use for.
        if (!shape || !shape->GetNearestSegmentHit(segment, nullptr, &squared, nullptr)) continue;
        // The strict comparison keeps the earlier candidate when two hits are equally far.
        if (squared < best)
        {
            best   = squared;
            object = candidate;
        }
    }
    // Emptied again so that the member keeps no pointers to objects that may be removed from the
    // scene later.
    m_scratchList.RemoveAll(false);
    if (!object) return false;
    if (point)
    {
        // The direction is as long as the segment, so it is scaled to unit length before being
        // multiplied by the hit distance: (0, 0, -10) with a best of 25 gives start + (0, 0, -1) *
        // 5. For a segment too short to have a direction the unit is zero and the point is the
        // start, which avoids a division by zero.
        const Vector3 unit = squaredLength > kMinSquaredSegmentLength ? direction * (1.0f / std::sqrt(squaredLength))
                                                                      : Vector3::Zero();
        *point = segment.start + unit * std::sqrt(best);
    }
    if (normal) *normal = Vector3(0.0f, 1.0f, 0.0f);
    return true;
}

// ---- models, names, runtime objects, bounds ----

ObjectModel* Scene::CreateModelFromObjects()
{
    // The objects are listed first and moved later, because joining the group takes them out of
    // m_objects and would shift the table under an index loop.
    Array<Object*> gathered;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        Object* object = m_objects.GetValueAt(i);
        // Runtime objects and those marked as kept stay out of the model. Objects with a parent
        // are passed over because they belong to a hierarchy whose root is considered on its own.
        if (IsRuntimeObject(object) || object->TestStateFlag(Object::kStateKept) || object->GetParent()) continue;
        gathered.Add(object);
    }
    if (gathered.IsEmpty())
    {
        Log::Warning(kLogChannelDebug, kNoObjectsForModel);
        return nullptr;
    }
    // A lone object needs no group around it: it becomes the model itself and stays in the scene,
    // unlike the objects of the group case below.
    if (gathered.GetCount() == 1)
    {
        Object* object = gathered[0];
        if (object->GetModel())
        {
            Log::Warning(kLogChannelDebug, kObjectHasModel);
            return nullptr;
        }
        if (!object->CreateModel() || !object->GetModel())
        {
            Log::Warning(kLogChannelDebug, kModelNotMade);
            return nullptr;
        }
        // The object goes on using its model, so the caller gets a reference of its own and must
        // release it.
        object->GetModel()->AddRef();
        return object->GetModel();
    }
    ObjectModelFactory*    factory = Kernel::GetInstance().GetObjectModelFactory();
    ObjectModel*           model   = factory ? factory->NewModel(ObjectAttributes::kTypeGroup) : nullptr;
    Object*                root    = model ? model->GetDefaultObject() : nullptr;
    // Each step of this chain passes null on, so one test covers a missing factory, model, root
    // object or group. The model is released there if it had been made.
    ObjectGroupAttributes* group   = root ? root->GetGroupAttributes() : nullptr;
    if (!group)
    {
        if (model) model->Release();
        Log::Warning(kLogChannelDebug, kModelNotMade);
        return nullptr;
    }
    // Each object leaves the scene as it joins the group (the group is in no scene).
    for (Object* object : gathered) group->AddChild(object, true, -1);
    // The reference obtained from the factory passes to the caller, so both successful paths hand
    // back a model that the caller has to release.
    return model;
}

String Scene::MakeObjectName(const String& base)
{
    if (base.IsEmpty()) return String(kDefaultObjectName);
    // Cuts the name at its last " (", so "Crate (2)" gives "Crate" and "Crate (old) (2)" gives
    // "Crate (old)". The content of the brackets is not examined: "Door (left)" becomes "Door". No
    // check is made that the result is unused in the scene.
    const uint32_t at = base.FindLast(" (");
    return at == String::kNotFound ? base : String::Left(base, at);
}

bool Scene::RemoveRuntimeObjects()
{
    bool     result = true;
    uint32_t id     = 0;
    // By identifier, re-reading the table: each removal takes descendants with it.
    for (Object* object = GetObjectAfter(0); object; object = GetObjectAfter(id))
    {
        // The identifier is saved before the removal, since the object may no longer exist
        // afterwards. It also moves the loop forward when a removal fails, so the same object is
        // not tried for ever.
        id = object->GetID();
        // Only roots are removed directly. A runtime object below a parent goes if its root is
        // removed, and stays if that root is not a runtime object.
        if (object->GetParent() || !IsRuntimeObject(object)) continue;
        // A failed removal makes the final result false but does not stop the others from being
        // tried.
        result &= RemoveObject(object, true);
    }
    return result;
}

BoundingSphere Scene::ComputeObjectsBoundingSphere(uint32_t kindMask, bool withoutActiveCamera)
{
    // Has to come before the bounding spheres are read, so that both passes work from current
    // transforms.
    RefreshTransforms();
    const Object* skipped = withoutActiveCamera ? m_activeCamera : nullptr;
    Vector3       sum     = Vector3::Zero();
    uint32_t      count   = 0;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        const Object* object = m_objects.GetValueAt(i);
        // The second pass must repeat this same test: the average is taken over exactly the
        // objects that are merged afterwards.
        if (object == skipped || !IsSelected(object, kindMask)) continue;
        sum = sum + object->GetBoundingSphere().center;
        ++count;
    }
    // With nothing selected the answer is a sphere of radius zero at the origin; returning here
    // also keeps the average below from dividing by zero.
    if (!count) return BoundingSphere(Vector3::Zero(), 0.0f);
    // The average of the centres is just the starting point, with no radius yet. Each merge below
    // may move the centre, so the outcome can depend on the order of the objects.
    BoundingSphere result(sum * (1.0f / float(count)), 0.0f);
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i)
    {
        const Object* object = m_objects.GetValueAt(i);
        if (object == skipped || !IsSelected(object, kindMask)) continue;
        const BoundingSphere& s = object->GetBoundingSphere();
        const float c[3] = {result.center.x, result.center.y, result.center.z};
        const float o[3] = {s.center.x, s.center.y, s.center.z};
        float       centre[3];
        float       radius = 0.0f;
        for (int axis = 0; axis < 3; ++axis)
        {
            // On each axis the span runs from the lower to the upper end of both spheres, its
            // middle is the new centre, and the largest half span is the new radius. Take spheres
            // of radius 1 at x = 0 and x = 4, starting from x = 2: the first merge spans -1 to 2,
            // giving centre 0.5 and radius 1.5; the second spans -1 to 5, giving centre 2 and
            // radius 3.
            const float lo = std::fmin(c[axis] - result.radius, o[axis] - s.radius);
            const float hi = std::fmax(c[axis] + result.radius, o[axis] + s.radius);
            centre[axis]   = (lo + hi) * 0.5f;
            radius         = std::fmax(radius, (hi - lo) * 0.5f);
        }
        result = BoundingSphere(Vector3(centre[0], centre[1], centre[2]), radius);
    }
    return result;
}

// ---- copies ----

void Scene::CopyObjectTags(const Scene& source, const Object* sourceObject, Object* copy)
{
    if (!sourceObject || !copy) return;
    WalkPairs(sourceObject, copy, [&](const Object* from, Object* to) {
        // The tag is looked up by the source object but stored under the copy's identifier, so the
        // copy must have its final identifier before this runs. Objects without a tag are passed
        // over.
        if (const String* tag = source.GetObjectTag(from)) SetObjectTag(*tag, to->GetID());
    });
}

void Scene::CopyLightmaps(const Scene& source, const Object* sourceObject, Object* copy)
{
    if (!sourceObject || !copy) return;
    SceneLightmapManager*       targetMaps = m_lightmapManager;
    const SceneLightmapManager* sourceMaps = source.m_lightmapManager;
    WalkPairs(sourceObject, copy, [targetMaps, sourceMaps](const Object* from, Object* to) {
        const ObjectShapeAttributes* fromShape = from->GetShapeAttributes();
        ObjectShapeAttributes*       toShape   = to->GetShapeAttributes();
        const GFXMeshInstance* fromInstance = fromShape ? fromShape->GetMeshInstance() : nullptr;
        GFXMeshInstance*       toInstance   = toShape ? toShape->GetMeshInstance() : nullptr;
        // Both sides need a mesh instance; returning here ends the work for this pair alone, and
        // the walk goes on to the children.
        if (!fromInstance || !toInstance) return;
        if (targetMaps && sourceMaps)
            if (const SceneLightmapManager::Lightmap* entry = sourceMaps->GetLightmap(from->GetID()))
                targetMaps->CopyLightmap(to->GetID(), *entry, fromInstance->GetLightmap());
        // Baked colours belong to one scene: the copy gets buffers of its own, never the
        // source's, so baking either scene again leaves the other as it was.
        for (uint32_t k = 0; k < fromInstance->GetVertexColorBufferCount(); ++k)
        {
            GFXVertexBuffer* colors = fromInstance->GetSubsetVertexColorBuffer(k);
            GFXVertexBuffer* held   = toInstance->GetSubsetVertexColorBuffer(k);
            // A slot is filled when the copy has no buffer there or still shares the source's. A
            // different buffer already belongs to the copy and is kept.
            if (!colors || (held && held != colors)) continue;
            GFXVertexBuffer* own = CopyOfBuffer(colors);
            // If the duplicate could not be made, null is set, which drops a shared buffer instead
            // of leaving both scenes on it.
            toInstance->SetSubsetVertexColorBuffer(k, own);
            if (own) own->Release();
        }
    });
}

// Replaces this scene's content with the source's: first terrain and managers, then the objects
// root by root, then the settings, and the ocean last.
bool Scene::CopyFrom(const Scene& source)
{
    // Clearing first would empty the source too.
    if (&source == this) return true;
    ResetPreloading(true);
    Clear();

    if (source.m_terrain && CreateTerrain()) m_terrain->CopyFrom(*source.m_terrain);
    // These three parts are copied when both scenes have one; none is created here, unlike the
    // terrain above.
    if (m_navigationMesh && source.m_navigationMesh) m_navigationMesh->CopyFrom(*source.m_navigationMesh);
    if (m_musicPlayer && source.m_musicPlayer) m_musicPlayer->CopyFrom(*source.m_musicPlayer);
    if (m_sectorManager && source.m_sectorManager) m_sectorManager->CopyFrom(*source.m_sectorManager);

    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    // Without a factory the loop does not run, yet the settings below are still copied.
    for (uint32_t i = 0; factory && i < source.m_objects.GetCount(); ++i)
    {
        const Object* from = source.m_objects.GetValueAt(i);
        // Children are not copied on their own: they come with their root, and making them here
        // too would duplicate them.
        if (from->GetParent()) continue;
        Object* copy = factory->CreateObject(from->GetKindFlags(), from->GetID());
        if (!copy) continue;
        copy->CopyFrom(*from, true);
        // Gives each object of the copied hierarchy the identifier of its counterpart. This has to
        // precede InsertObject, and the tags and lightmaps copied afterwards are stored under
        // these identifiers.
        WalkPairs(from, copy, [](const Object* a, Object* b) { b->SetID(a->GetID()); });
        if (InsertObject(copy, false))
        {
            if (from == source.m_activeCamera) SetActiveCamera(copy);
            CopyObjectTags(source, from, copy);
            CopyLightmaps(source, from, copy);
        }
        copy->UpdateGlobalTransform(true);
        // Drops the reference held since the creation; the scene holds its own if the insertion
        // succeeded. The transform update comes first because a refused copy may be gone after
        // this.
        copy->Release();
    }
    // The identifiers were carried over from the source and not drawn from this scene's counter,
    // so the counter must be set anew before another object asks for one.
    RecomputeNextObjectID();

    // Settings, through the setters' clamps where there are setters.
    m_fogDensity             = source.m_fogDensity;
    m_fogColor               = source.m_fogColor;
    m_fogFlags               = source.m_fogFlags;
    m_heightFogLevel         = source.m_heightFogLevel;
    m_heightFogDensityFactor = source.m_heightFogDensityFactor;
    m_distanceFogStart       = source.m_distanceFogStart;
    // From here the values go through the setters, so a limit a setter applies holds for the copy
    // too. The index order of m_bloom is intensity, threshold, third value, colouring, motion
    // blur, and must match the setters.
    SetBloomIntensity(source.m_bloom[0]);
    SetBloomThreshold(source.m_bloom[1]);
    SetBloomValue3(source.m_bloom[2]);
    SetBloomColoring(source.m_bloom[3]);
    SetBloomMotionBlurFactor(source.m_bloom[4]);
    // Stored as factor, red, green, blue.
    SetColorLevelsFactor(source.m_colorLevels[0]);
    SetColorLevelsRed(source.m_colorLevels[1]);
    SetColorLevelsGreen(source.m_colorLevels[2]);
    SetColorLevelsBlue(source.m_colorLevels[3]);
    SetColorSaturationFactor(source.m_colorSaturation[0]);
    SetColorSaturationRed(source.m_colorSaturation[1]);
    SetColorSaturationGreen(source.m_colorSaturation[2]);
    SetColorSaturationBlue(source.m_colorSaturation[3]);
    SetColorGradingIntensity(source.m_colorGradingIntensity);
    SetColorGradingTexture(source.m_colorGradingTexture);
    SetColorGradingFilteringMode(source.m_colorGradingFiltering);
    SetColorGradingFadeTime(source.m_colorGradingFadeTime);
    SetMonochromeFilterFactor(source.m_monochrome[0]);
    SetMonochromeFilterRed(source.m_monochrome[1]);
    SetMonochromeFilterGreen(source.m_monochrome[2]);
    SetMonochromeFilterBlue(source.m_monochrome[3]);
    SetColorContrast(source.m_contrast);
    SetGammaCorrection(source.m_gamma);
    SetAmbientOcclusionIntensity(source.m_aoIntensity);
    SetAmbientOcclusionDistance(source.m_aoDistance);
    SetAmbientOcclusionSampleCount(source.m_aoSampleCount);
    SetAmbientOcclusionDepthBias(source.m_aoDepthBias);
    SetAmbientOcclusionColorRed(source.m_aoColor[0]);
    SetAmbientOcclusionColorGreen(source.m_aoColor[1]);
    SetAmbientOcclusionColorBlue(source.m_aoColor[2]);
    SetAmbientOcclusionDistanceLimitA(source.m_aoLimitA);
    SetAmbientOcclusionDistanceLimitB(source.m_aoLimitB);
    SetEffectStrength(source.m_effectStrength);
    SetEffectColor(source.m_effectColor[0], source.m_effectColor[1], source.m_effectColor[2]);
    SetEffectValue5(source.m_effectValue5);
    SetEffectValue6(source.m_effectValue6);
    SetEffectDistanceLimitA(source.m_effectLimitA);
    SetEffectDistanceLimitB(source.m_effectLimitB);
    SetAmbientColor(source.m_ambientColor);
    SetShadowAmbientColor(source.m_shadowAmbientColor);
    SetShadowAmbientMode(source.m_shadowAmbientMode);
    SetBackgroundColor(source.m_backgroundColor);
    SetBackgroundTexture(source.m_backgroundTexture);
    SetBackgroundTextureUVOffset(source.m_backgroundUVOffset[0], source.m_backgroundUVOffset[1]);
    SetBackgroundTextureUVScale(source.m_backgroundUVScale[0], source.m_backgroundUVScale[1]);
    SetBackgroundTextureAddressingModeU(source.m_backgroundAddressing[0]);
    SetBackgroundTextureAddressingModeV(source.m_backgroundAddressing[1]);
    SetBackgroundTextureFilteringMode(source.m_backgroundFiltering);
    SetBackgroundPixelMap(source.m_backgroundPixelMap);
    SetSkyBoxColor(source.m_skyBoxColor);
    for (uint32_t face = 0; face < kSkyBoxFaceCount; ++face) SetSkyBoxFaceTexture(face, source.m_skyBoxFaces[face]);
    SetExtraSkyTexture(source.m_extraSkyTexture);
    // Every quality value but the potentially occluded object maximum size, which stays this
    // scene's own.
    for (uint32_t which = 0; which < kQualityValueCount; ++which)
        if (which != kPotentiallyOccludedObjectMaxSize) SetQualityValue(which, source.m_quality[which]);

    // The ocean's settings, then an ocean like the source's.
    SetOceanFlags(source.m_oceanFlags);
    SetOceanPosition(source.m_oceanPosition);
    SetOceanWavesAmplitude(source.m_oceanWavesAmplitude);
    SetOceanWindDirection(source.m_oceanWind[0], source.m_oceanWind[1]);
    SetOceanWavesFrequency(source.m_oceanWavesFrequency);
    SetOceanReflectorBias(source.m_oceanReflectorBias);
    SetOceanSurfaceColor(source.m_oceanSurfaceColor);
    SetOceanUnderwaterFogColor(source.m_oceanUnderwaterFogColor);
    SetOceanUnderwaterFogDensity(source.m_oceanUnderwaterFogDensity);
    SetOceanNormalMapTiling(source.m_oceanNormalMapTiling);
    SetOceanNormalMapScrollingSpeed(source.m_oceanNormalMapScroll[0], source.m_oceanNormalMapScroll[1]);
    SetOceanFoamMap(source.m_oceanFoamMap);
    SetOceanFoamMapTiling(source.m_oceanFoamMapTiling);
    SetOceanFoamMapScrollingSpeed(source.m_oceanFoamMapScroll[0], source.m_oceanFoamMapScroll[1]);
    SetOceanFresnelPower(source.m_oceanFresnelPower);
    SetOceanFresnelBias(source.m_oceanFresnelBias);
    SetOceanReflectionNoiseScale(source.m_oceanReflectionNoiseScale);
    SetOceanRefractionNoiseScale(source.m_oceanRefractionNoiseScale);
    SetOceanSurfaceColorMaxDistance(source.m_oceanSurfaceColorMaxDistance);
    SetOceanDepthAttenuationFactor(source.m_oceanDepthAttenuation);
    SetOceanReflectedObjectsMaxSurfaceDistance(source.m_oceanReflectedObjectsDistance);
    // The ocean is created after its settings so that they are already in place, and takes its
    // grid size, unit size and waves tiling from the source.
    if (source.HasOcean()) CreateOcean(source.m_oceanGridSize, source.m_oceanUnitSize, source.m_oceanWavesTiling);
    // Objects that could not be created or inserted were passed over, so true does not promise
    // that each source object has a copy.
    return true;
}
