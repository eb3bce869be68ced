/*
 * Works out what one camera sees and turns it into sorted lists of items to draw.
 * CollectVisibleObjects empties the per-view lists, runs the scene's objects through activity,
 * visibility, fade, frustum, sector and occlusion tests, then hands the surviving shapes and
 * effects to the two list builders. Frustum and eye carry generation stamps, and each object keeps
 * its last verdicts under them, so SetFrustum has to run before a collection. Sorted mesh lists
 * are also kept per camera, so a view that has not changed costs a comparison instead of a sort.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/LowLevel/Core/Stamp.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// A fade below this counts as nothing to show, which keeps rounding residue from putting an object
// in the lists.
const float    kFadedOut       = 1e-6f;
// Stands in for 1 so that a fade that is a rounding step short of full is still treated as solid.
const float    kFullyShown     = 0.999999f;
// Lower limit for a divisor: distances and light ranges below it give 0 instead of a huge or
// infinite quotient.
const float    kTinyDistance   = 1e-6f;
// Shared by trails and by emitters that have no particle system to supply a draw order.
const uint16_t kTrailSortKey   = 127;
// Opaque subsets of dynamic occluders draw before everything else of their priority, so that
// they fill the depth buffer early.
const uint16_t kOccluderSortBonus = 256;
// Lets bits 8, 9 and 10 of a light's flags through to its record and drops the rest.
const uint16_t kCopiedLightFlags  = 0x700;
const uint8_t  kNoBatchMaterialType = 10;
// Override bits that change what a batched (pre-transformed, shared-material) draw cannot.
const uint16_t kNoBatchOverrideBits = 0xE7FF;
// Texture-coordinate generations that depend on the camera and so cannot be baked.
const uint8_t  kFirstCameraTexGen = 6;
const uint8_t  kLastCameraTexGen  = 8;

// Compares two distances, a number being nearer than anything that is not one.
int CompareNearFirst(float a, float b)
{
    // std::sort needs a consistent order, and a plain < is false both ways for NaN, which would
    // make NaN equal to everything. Here NaNs are equal to each other and come after the numbers:
    // 4, 9, NaN.
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The negation also turns NaN round, so in far-first lists items with no usable distance come
// first.
int CompareFarFirst(float a, float b) { return -CompareNearFirst(a, b); }

template <typename T>
int CompareSmallFirst(T a, T b)
{
    // Compares rather than subtracts, since a difference of unsigned keys or addresses would wrap
    // or not fit an int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The arguments are swapped on purpose, so that key 300 comes before key 10.
int CompareKeysLargeFirst(const RenderItem& a, const RenderItem& b) { return CompareSmallFirst(b.sortKey, a.sortKey); }

int CompareObjects(const RenderItem& a, const RenderItem& b)
{
    // Addresses have no meaning as an order. They only give ties a fixed decision that repeats
    // from frame to frame while the objects stay where they are.
    return CompareSmallFirst(reinterpret_cast<uintptr_t>(a.object), reinterpret_cast<uintptr_t>(b.object));
}

template <int (*Compare)(const RenderItem&, const RenderItem&)>
void SortList(Array<RenderItem>& list)
{
    // std::sort does not keep equal items in their former order, so whatever order matters has to
    // be decided by Compare itself.
    std::sort(list.begin(), list.end(), [](const RenderItem& a, const RenderItem& b) { return Compare(a, b) < 0; });
}

// Sorts the list, trying first the order the last sort of a list as long gave: a view drawn
// again from a still or slowly moving camera finds its items in the same order, which one
// comparison per item confirms instead of a whole sort (each item is moved into the scratch
// list in that order and compared with the one moved before it; the first pair out of order
// leaves the list as built for the whole sort). The comparisons are total (object and subset
// decide last), so the order found is the sorted order either way.
template <int (*Compare)(const RenderItem&, const RenderItem&)>
void SortListFromKeptOrder(Array<RenderItem>& list, Array<RenderItem>& scratch, Array<uint32_t>& order)
{
    const uint32_t count = list.GetCount();
    // An order of another length cannot be applied. With equal lengths it names each place from 0
    // to count - 1 once, so the indexing below stays within the list.
    if (count > 1 && order.GetCount() == count)
    {
        scratch.RemoveAll(false);
        scratch.Reserve(count);
        // Reserve reports no failure here, so the capacity is checked. With the room there, the
        // AddEmpty calls below can be used as indices without a test.
        if (scratch.GetCapacity() >= count)
        {
            const RenderItem* items  = list.GetItems();
            const uint32_t*   places = order.GetItems();
            // Points into the unsorted list, not the scratch list, and that list is not changed
            // during the walk.
            const RenderItem* before = &items[places[0]];
            scratch[scratch.AddEmpty(false)] = *before;
            uint32_t k = 1;
            for (; k < count; ++k)
            {
                const RenderItem& next = items[places[k]];
                // Equal neighbours are accepted; only a pair truly out of order ends the attempt.
                if (Compare(*before, next) > 0) break;
                scratch[scratch.AddEmpty(false)] = next;
                before = &next;
            }
            if (k == count)
            {
                // Exchanges the storage instead of copying it, and the former list becomes the
                // next scratch. The order is left as it is, since it has just been confirmed.
                list.Swap(scratch);
                return;
            }
        }
    }
    // Each item is marked with its place before the sort, so the order can be read off afterwards.
    // Items at distances 9, 4 and 6 sort near first to 4, 6, 9 and give the order 1, 2, 0; next
    // time places 1, 2 and 0 are tried in turn.
    for (uint32_t k = 0; k < count; ++k) list[k].builtIndex = k;
    SortList<Compare>(list);
    order.RemoveAll(false);
    // If room runs out, the order ends up shorter than the list, and the length test at the top
    // then refuses it and sorts in full.
    order.Reserve(count);
    for (const RenderItem& item : list) order.Add(item.builtIndex);
}

// Item for item and bit for bit.
bool SameItems(const Array<RenderItem>& a, const Array<RenderItem>& b)
{
    // Comparing bytes is stricter than comparing values: 0 and -0 differ, while a NaN matches its
    // own bits. A needless mismatch costs a sort but cannot change the result.
    const uint32_t count = a.GetCount();
    return count == b.GetCount() &&
           (count == 0 || std::memcmp(a.GetItems(), b.GetItems(), size_t(count) * sizeof(RenderItem)) == 0);
}

static_assert(std::is_trivially_copyable<RenderItem>::value, "render items are copied and compared as bytes");

// False, leaving the copy empty, when the copy has no room for every item.
bool CopyItems(Array<RenderItem>& to, const Array<RenderItem>& from)
{
    const uint32_t count = from.GetCount();
    to.RemoveAll(false);
    to.Reserve(count);
    // This test also guards the loop below, which would not end if AddEmpty kept failing for want
    // of room.
    if (to.GetCapacity() < count) return false;
    // The items are plain values: the room is taken, then filled in one copy.
    while (to.GetCount() < count) to.AddEmpty(false);
    // An empty list skips the copy, so its pointer is not passed to memcpy.
    if (count != 0) std::memcpy(static_cast<void*>(to.GetItems()), from.GetItems(), size_t(count) * sizeof(RenderItem));
    return true;
}

// The built list's items, sorted, into the render list. A build equal to the kept one takes
// the kept sorted list: the render list keeps it when it still holds it (another camera's view
// may have filled it since), else takes a copy. Otherwise the render list takes the build,
// sorted from the kept order, and the kept pair takes the build and the sorted list. A kept
// pair without room for both is left empty, which only an empty build matches, and that is its
// own sort.
template <int (*Compare)(const RenderItem&, const RenderItem&)>
void SettleList(Array<RenderItem>& built, Array<RenderItem>& list, Array<RenderItem>& scratch,
                Array<uint32_t>& order, Array<RenderItem>& keptBuilt, Array<RenderItem>& keptSorted)
{
    // The two tests are in this order because the render list may be replaced only once the build
    // is known to match. If the copy finds no room, the render list is left empty and the full
    // path below fills it from the build.
    if (SameItems(built, keptBuilt) && (SameItems(list, keptSorted) || CopyItems(list, keptSorted))) return;
    // After the swap the built list holds the old render list's items, so a builder has to empty
    // it before filling it again.
    list.Swap(built);
    // The copy is taken before the sort because sorting moves the items and writes their
    // builtIndex. Taken later, it would not match the next unsorted build.
    const bool kept = CopyItems(keptBuilt, list);
    SortListFromKeptOrder<Compare>(list, scratch, order);
    // Both halves are kept or neither is: a kept build beside an outdated sorted list would hand
    // that list out on the next match.
    if (!kept || !CopyItems(keptSorted, list))
    {
        keptBuilt.RemoveAll(false);
        keptSorted.RemoveAll(false);
    }
}

// Looks at the object's own activity only; its parents are not asked.
bool IsEnabled(const Object* object) { return object->GetActivityFlags() & Object::kActivityActive; }

// Visible itself and through its whole parent chain.
bool IsShown(const Object* object)
{
    // The object's own flag is tested first as the cheaper half, and the parent answers for
    // everything above it.
    if (!object->TestStateFlag(Object::kStateVisible)) return false;
    const Object* parent = object->GetParent();
    return !parent || parent->IsVisible();
}

bool CanBeOccluded(const Object* object) { return !object->TestStateFlag(Object::kStateCannotBeOccluded); }

// Written in the list's room: the object never lies inside the list's storage, which is what
// Add's slower path guards against.
__attribute__((always_inline)) inline void AddObject(Array<Object*>& list, Object* object)
{
    // When the list has no room the object is left out without a report, and the collection goes
    // on.
    const uint32_t at = list.AddEmpty(false);
    if (at != list.kInvalidIndex) list[at] = object;
}

// Squared distances sort in the same order as true ones and save a square root per object. Code
// that reads an item's distance has to remember that it is squared.
float SquaredDistance(const Vector3& a, const Vector3& b) { return (a - b).GetSquaredLength(); }

uint32_t FadeColor(uint32_t color, float fade)
{
    // All four bytes are scaled alike, the top one included, and the fraction is cut off: 255 at
    // fade 0.5 is 127.5 and becomes 127.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        float v = float((color >> shift) & 0xFF) * fade;
        // Written as a negated test so that NaN ends up as 0 too. Both limits come before the
        // cast, since converting a float outside the integer's range is undefined.
        if (!(v > 0.0f)) v = 0.0f;
        if (v > 255.0f) v = 255.0f;
        out |= uint32_t(v) << shift;
    }
    return out;
}

bool IsAlphaTexture(const GFXTexture* texture) { return texture && GFXTexture::FormatHasAlpha(texture->GetPixelFormat()); }

bool UsesCameraTexGen(const GFXMaterialMapParams* params)
{
    // Both ends of the range count, so modes 6, 7 and 8 are caught; without parameters there is
    // nothing that depends on the camera.
    return params && params->texGenMode >= kFirstCameraTexGen && params->texGenMode <= kLastCameraTexGen;
}
} // namespace

// ---- comparators ----

int Renderer::CompareOpaqueByMaterial(const RenderItem& a, const RenderItem& b)
{
    // Used when the device asks for sorting by material. Priority still rules; within it, items of
    // one material stand together, which saves state changes, and distance orders only the items
    // inside such a group.
    if (int c = CompareKeysLargeFirst(a, b)) return c;
    if (int c = CompareSmallFirst(reinterpret_cast<uintptr_t>(a.material), reinterpret_cast<uintptr_t>(b.material))) return c;
    if (int c = CompareNearFirst(a.distance, b.distance)) return c;
    if (int c = CompareObjects(a, b)) return c;
    return CompareSmallFirst(a.subset, b.subset);
}

int Renderer::CompareOpaque(const RenderItem& a, const RenderItem& b)
{
    // Near items first within a priority, so that the depth test can reject what lies behind them.
    // Object and subset settle ties, which the kept order relies on.
    if (int c = CompareKeysLargeFirst(a, b)) return c;
    if (int c = CompareNearFirst(a.distance, b.distance)) return c;
    if (int c = CompareObjects(a, b)) return c;
    return CompareSmallFirst(a.subset, b.subset);
}

int Renderer::CompareTransparent(const RenderItem& a, const RenderItem& b)
{
    // Far items first within a priority, because blending needs what lies behind to be drawn
    // already.
    if (int c = CompareKeysLargeFirst(a, b)) return c;
    if (int c = CompareFarFirst(a.distance, b.distance)) return c;
    if (int c = CompareObjects(a, b)) return c;
    return CompareSmallFirst(a.subset, b.subset);
}

int Renderer::CompareParticles(const RenderItem& a, const RenderItem& b)
{
    // Effect items do not set a subset, so there is none to compare: emitters of one object with
    // the same draw order count as equal.
    if (int c = CompareKeysLargeFirst(a, b)) return c;
    if (int c = CompareFarFirst(a.distance, b.distance)) return c;
    return CompareObjects(a, b);
}

int Renderer::CompareTrails(const RenderItem& a, const RenderItem& b)
{
    // Distance is left out because trail items do not carry one.
    if (int c = CompareKeysLargeFirst(a, b)) return c;
    return CompareObjects(a, b);
}

// ---- small rules ----

Array<RenderItem>& Renderer::ClearRenderList(Array<RenderItem>& list, bool freeStorage)
{
    // Returns the list it was given, so a caller can clear and fill it in one expression.
    list.RemoveAll(freeStorage);
    return list;
}

float Renderer::GetObjectFade(const Object* object)
{
    // The nearest object with distance clipping, starting with the object itself, decides alone;
    // levels are not multiplied. A child without the flag under a parent at 0.4 gets 0.4, while a
    // child with its own level of 0.8 gets 0.8.
    for (const Object* o = object; o; o = o->GetParent())
        if (o->TestStateFlag(Object::kStateDistanceClipping)) return o->GetClippingLevel();
    return 1.0f;
}

bool Renderer::IsExcludedFromView(const Object* object) const
{
    // The object is judged by its own flag and the parent by its method. In an ordinary view
    // neither pass is on and nothing is excluded.
    const Object* parent = object->GetParent();
    if (m_renderingReflection &&
        (object->TestStateFlag(Object::kStateCannotBeReflected) || (parent && !parent->CanBeReflected())))
        return true;
    if (m_renderingRefraction &&
        (object->TestStateFlag(Object::kStateCannotBeRefracted) || (parent && !parent->CanBeRefracted())))
        return true;
    return false;
}

bool Renderer::PassesSectorTest(const Object* object, int32_t cameraSector) const
{
    const int32_t sector = object->GetSectorIndex();
    // A negative index means no known sector, on either side, and passes: the test may only remove
    // what the table positively rules out.
    if (sector < 0 || cameraSector < 0) return true;
    const SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr;
    const uint8_t*            pvs     = sectors ? sectors->GetSectorPVS(cameraSector) : nullptr;
    // A missing table or a sector beyond the count passes as well, which also keeps the lookup
    // below inside the table.
    if (!pvs || uint32_t(sector) >= sectors->GetSectorCount()) return true;
    // The table holds one bit per sector, lowest bit first. Sector 13 is in byte 1 (13 >> 3) at
    // bit 5 (13 & 7), so the mask is 0x20.
    return (pvs[sector >> 3] & (1u << (sector & 7))) != 0;
}

namespace
{
// The screen size and box tests of every visible shape and subset: in line where the
// collection and the lists take them, out of line (the class's members) for the others.
__attribute__((always_inline)) inline float ComputeScreenSizeInLine(const BoundingBox& box, const Vector3& eye,
                                                                    float inverseViewHeight)
{
    // The size is the box diagonal over the distance to its centre, times the view factor. A
    // diagonal of 2 at distance 10 with a factor of 1.5 gives 0.2 * 1.5 = 0.3.
    const float distance = (box.GetCenter() - eye).GetLength();
    const float ratio    = distance < kTinyDistance ? 0.0f : (box.max - box.min).GetLength() / distance;
    const float size     = ratio * inverseViewHeight;
    // A size that is not a number (an object placed at NaN) counts as nothing on screen.
    if (!(size > 0.0f)) return 0.0f;
    // The cap has to be exactly 1, because the mesh list builder compares with 1.0f to recognise
    // an object that fills the view.
    return size >= 1.0f ? 1.0f : size;
}

// Whether the object's sector was left out of the current visibility stamp.
__attribute__((always_inline)) inline bool SectorHidden(const Scene* scene, const Object* object)
{
    const int32_t sector = object->GetSectorIndex();
    if (sector >= 0 && scene && scene->GetSectorManager())
    {
        const SceneSectorManager* sectors = scene->GetSectorManager();
        uint8_t                   stamp   = 0;
        // A sector counts as hidden only when it has a stamp and that stamp is not the current
        // one. Without a sector, a manager or a stamp the object stays in.
        if (sectors->GetSectorStamp(sector, stamp) && stamp != sectors->GetFrameStamp()) return true;
    }
    return false;
}

// The sphere, then the box, against the frustum.
__attribute__((always_inline)) inline uint32_t BoundsInFrustum(const Frustum& frustum, const Object* object)
{
    const BoundingSphere& sphere       = object->GetBoundingSphere();
    bool                  centreInside = true;
    for (const Plane& plane : frustum.planes)
    {
        const float distance = plane.GetDistance(sphere.center);
        // The planes face inwards, so a sphere wholly behind one of them is out at once. With
        // radius 2, a distance of -2 is rejected, while -1.5 goes on but rules out the shortcut
        // below.
        if (-sphere.radius >= distance) return 0;
        centreInside = centreInside && distance > 0.0f;
    }
    // A box holding a point in front of every plane has its farthest corner along each normal
    // in front as well (the products and sums round monotonically): the box test would pass.
    const BoundingBox& box = object->GetBoundingBox();
    // Saves the box test for objects well inside the view. The box must really hold the sphere's
    // centre, since the two bounds are separate values.
    if (centreInside && box.ContainsPoint(sphere.center)) return 1;
    return frustum.IsBoxVisible(box) ? 1 : 0;
}

// Bit for bit: a kept verdict holds only for the very values it was found from.
template <typename T>
__attribute__((always_inline)) inline bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The world box of the local box's eight placed corners against the frustum.
uint32_t PlacedBoxInFrustum(const Frustum& frustum, const BoundingBox& box, const Matrix44& world)
{
    // The three low bits of i choose max or min for x, y and z: corner 5 is max x, min y, max z.
    Vector3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = world.TransformPoint(Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                                  i & 4 ? box.max.z : box.min.z));
    BoundingBox placed;
    // The new box is aligned to the world axes and encloses the turned one. It can be larger, so a
    // box just outside may pass, but one that is in view is not lost.
    placed.SetFromPoints(corners, 8);
    return frustum.IsBoxVisible(placed) ? 1 : 0;
}

__attribute__((always_inline)) inline uint32_t IsBoxInFrustumInLine(const Frustum& frustum, const BoundingBox& box,
                                                                    const Transform& transform)
{
    const Matrix44& world = transform.GetGlobalMatrix();
    // The centre placed as TransformPoint places it.
    const float*  m = world.m;
    // Placing one point is much cheaper than placing eight. If the centre is in front of each
    // plane, part of the box is certainly in view and the corners are not needed.
    const Vector3 c = box.GetCenter();
    const Vector3 centre(m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12], m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13],
                         m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]);
    // A centre behind a plane proves nothing, as a corner may still reach in, so the full test
    // decides. The negated comparison sends NaN there too.
    for (const Plane& plane : frustum.planes)
        if (!(plane.GetDistance(centre) >= 0.0f)) return PlacedBoxInFrustum(frustum, box, world);
    return 1;
}
} // namespace

float Renderer::ComputeScreenSize(const BoundingBox& box, const Vector3& eye, float inverseViewHeight)
{
    return ComputeScreenSizeInLine(box, eye, inverseViewHeight);
}

uint32_t Renderer::IsObjectInFrustum(const Object* object) const
{
    // Finds its answer anew at each call and includes the sector stamps. Shapes take the kept
    // verdict instead and test the sector separately.
    return SectorHidden(m_scene, object) ? 0 : BoundsInFrustum(m_frustum, object);
}

void Renderer::SetFrustum(const Frustum& frustum)
{
    // Setting the same frustum again keeps the generation, and with it the verdicts stored on the
    // objects. Generation 0 means that none has been set yet, so the first call goes through even
    // if the values happen to match.
    if (m_frustumGeneration != 0 && SameBits(frustum, m_frustum)) return;
    m_frustum           = frustum;
    // The new stamp outdates the stored verdicts without a visit to any object: they no longer
    // match when next read.
    m_frustumGeneration = NewStamp();
}

// A still object seen through a still frustum keeps its verdicts from one frame to the next.
__attribute__((always_inline)) inline bool Renderer::KeptBoundsInFrustum(const Object* object) const
{
    // The object is const here, but its kept verdicts can be written. There is one slot per
    // object, so two frusta used in turn replace each other's verdict. Sector visibility is not
    // part of it, since neither generation follows the sector stamps.
    Object::KeptViewVerdicts& kept = object->GetKeptViewVerdicts();
    if (kept.frustum == m_frustumGeneration && kept.bounds == object->GetBoundsGeneration()) return kept.inView;
    kept.frustum = m_frustumGeneration;
    kept.bounds  = object->GetBoundsGeneration();
    kept.inView  = BoundsInFrustum(m_frustum, object) ? 1 : 0;
    return kept.inView;
}

// A still object seen from a still eye keeps its distance and screen size from one frame to
// the next.
__attribute__((always_inline)) inline void Renderer::KeptMeasures(const Object* object, const Vector3& eye,
                                                                  float inverseHeight, float& distance,
                                                                  float& screenSize) const
{
    Object::KeptViewVerdicts& kept = object->GetKeptViewVerdicts();
    // The stamp stands for both eye and inverseHeight, which are not compared here. SetMeasureView
    // therefore has to be called with the same two values first, or measures from another view
    // would be returned.
    if (kept.measure != m_measureGeneration || kept.measuredBounds != object->GetBoundsGeneration())
    {
        kept.measure        = m_measureGeneration;
        kept.measuredBounds = object->GetBoundsGeneration();
        // Distance is taken to the sphere's centre and screen size from the box; both follow the
        // same bounds generation and so are renewed together.
        kept.distance       = SquaredDistance(eye, object->GetBoundingSphere().center);
        kept.screenSize     = ComputeScreenSizeInLine(object->GetBoundingBox(), eye, inverseHeight);
    }
    distance   = kept.distance;
    screenSize = kept.screenSize;
}

void Renderer::SetMeasureView(const Vector3& eye, float inverseHeight)
{
    // Eye and factor share one stamp, so a change of either outdates both measures. As with the
    // frustum, 0 means that no view has been set.
    if (m_measureGeneration != 0 && SameBits(eye, m_measureEye) && SameBits(inverseHeight, m_measureFactor)) return;
    m_measureEye        = eye;
    m_measureFactor     = inverseHeight;
    m_measureGeneration = NewStamp();
}

__attribute__((always_inline)) inline bool Renderer::KeptBoxInFrustum(const Object* object, const BoundingBox& box,
                                                                      const Transform& transform) const
{
    Object::KeptViewVerdicts& kept = object->GetKeptViewVerdicts();
    // There is one slot for all subsets of an object, so the box itself is part of the key.
    // Subsets sharing a box reuse the answer, while subsets with different boxes replace each
    // other's and are tested again.
    if (kept.subsetFrustum == m_frustumGeneration && kept.subsetTransform == transform.GetGeneration() &&
        SameBits(kept.subsetBox, box))
        return kept.subsetInView;
    kept.subsetFrustum   = m_frustumGeneration;
    kept.subsetTransform = transform.GetGeneration();
    kept.subsetBox       = box;
    kept.subsetInView    = IsBoxInFrustumInLine(m_frustum, box, transform) ? 1 : 0;
    return kept.subsetInView;
}

uint32_t Renderer::IsBoxInFrustum(const BoundingBox& box, const Transform& transform) const
{
    return IsBoxInFrustumInLine(m_frustum, box, transform);
}

// Once per visible object of a main view.
__attribute__((always_inline)) inline void Renderer::AddOcclusionCandidate(ObjectCameraAttributes* camera, Object* object,
                                                                           const Vector3& eye)
{
    // The query list is left alone while the camera's queries are in flight; the object can be put
    // forward again in a later frame.
    if (!camera || !CanBeOccluded(object) || camera->AreQueriesInFlight()) return;
    // From inside its box an object cannot usefully be tested for being hidden, so it is not
    // queried.
    if (object->GetBoundingBox().ContainsPoint(eye)) return;
    // Written in the list's room: the object never lies inside the list's storage, which is
    // what Add's slower path guards against.
    Array<Object*>& candidates = camera->GetOcclusionCandidates();
    const uint32_t  at         = candidates.AddEmpty(false);
    if (at != candidates.kInvalidIndex) candidates[at] = object;
}

// ---- the collection ----

uint32_t Renderer::CollectVisibleObjects(Object* camera, bool mainView)
{
    // The lists are emptied but their storage is kept for the next view. This comes before the
    // camera test, so a null camera leaves no objects from the last view behind.
    m_visibleShapes.RemoveAll(false);
    m_visibleSfx.RemoveAll(false);
    m_visibleLights.RemoveAll(false);
    m_lightRecords.RemoveAll(false);
    m_visibleProjectors.RemoveAll(false);
    m_projectorFades.RemoveAll(false);
    if (!camera) return 1;
    ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    // Must come before the shapes are collected: results taken in here decide both what counts as
    // occluded and whether new candidates may be added.
    if (mainView && m_debugDisplay) m_debugDisplay->CollectQueryResults(cameraAttributes);

    const Vector3             eye          = camera->GetTransform().GetGlobalTranslation();
    const SceneSectorManager* sectors      = m_scene ? m_scene->GetSectorManager() : nullptr;
    // An eye outside the sectors gives -1, which makes the sector tests let everything through
    // instead of hiding the scene.
    const int32_t             cameraSector = sectors && sectors->ContainsPoint(eye) ? sectors->GetSectorAtPoint(eye) : -1;

    if (m_scene)
    {
        if (mainView)
        {
            // Reflectors are only put forward for occlusion queries here. They enter no visible
            // list in this loop.
            const Scene::ObjectSet& reflectors = m_scene->GetKindList(Scene::kListReflector);
            for (uint32_t i = 0; i < reflectors.GetCount(); ++i)
            {
                Object* object = reflectors.GetValueAt(i);
                if (!IsEnabled(object) || !IsShown(object) || !CanBeOccluded(object)) continue;
                if (GetObjectFade(object) < kFadedOut || !IsObjectInFrustum(object)) continue;
                AddOcclusionCandidate(cameraAttributes, object, eye);
            }
        }
        CollectShapes(camera, mainView, eye, cameraSector);
        CollectSfx(camera, mainView, eye, cameraSector);
        CollectLights(camera, mainView, eye);
        if (m_device && m_device->GetCaps().projectors) CollectProjectors(camera, mainView, eye);
    }

    // Runs after the collection, whose lists it reads, and also without a scene: the lists are
    // then empty and the render lists are brought to empty as well.
    BuildMeshRenderLists(camera);
    BuildSfxRenderLists(camera);
    return 1;
}

void Renderer::CollectShapes(Object* camera, bool mainView, const Vector3& eye, int32_t cameraSector)
{
    ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    // Shadow casters and receivers are gathered for the main view only, so secondary views do not
    // add the same objects again.
    ShadowManager*          shadows = mainView && m_shadowManager && m_shadowManager->IsEnabled() ? m_shadowManager : nullptr;
    const Scene::ObjectSet& shapes  = m_scene->GetKindList(Scene::kListShape);
    // Nothing below changes the camera's occluded list: while it is empty it hides no shape.
    const bool mayBeOccluded =
        m_debugDisplay && cameraAttributes &&
        cameraAttributes->GetOcclusionTable(ObjectCameraAttributes::kOccludedObjects).GetCount() != 0;
    // What the view decides alike for every shape, read once: nothing in the loop changes the
    // view's exclusions, the sectors or whether the camera's queries are in flight.
    const bool                excluding = m_renderingReflection || m_renderingRefraction;
    const SceneSectorManager* sectors   = m_scene->GetSectorManager();
    const bool                bySectors = sectors && cameraSector >= 0;
    ObjectCameraAttributes*   queries   = mainView && cameraAttributes && !cameraAttributes->AreQueriesInFlight()
                                              ? cameraAttributes : nullptr;
    for (uint32_t i = 0; i < shapes.GetCount(); ++i)
    {
        Object* object = shapes.GetValueAt(i);
        if (!IsEnabled(object) || !IsShown(object) || (excluding && IsExcludedFromView(object))) continue;
        const bool    occludable = CanBeOccluded(object);
        const int32_t sector     = object->GetSectorIndex();
        // Objects marked as not occludable are spared the sector table, just as they are spared
        // the occlusion test below.
        if (occludable && bySectors && sector >= 0 && !PassesSectorTest(object, cameraSector)) continue;
        if (GetObjectFade(object) < kFadedOut) continue;

        const ObjectShapeAttributes* shape    = object->GetShapeAttributes();
        // A shape may have no mesh instance, only curves. It goes on with no options, can become
        // visible, and is left out of the shadow lists.
        const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
        const uint32_t               options  = instance ? instance->GetDisplayFlags() : 0;
        // The sector stamps are tested apart from the kept verdict because they can change while
        // the object and the frustum stand still. A shape that fails is not dropped yet, since its
        // shadow may still fall into view.
        const bool visible = !(sectors && sector >= 0 && SectorHidden(m_scene, object)) && KeptBoundsInFrustum(object);
        bool       occluded = false;
        if (visible)
        {
            // Candidates are chosen before the occlusion verdict is read, so a shape that is
            // hidden now is still queried and can come back. A dynamic occluder is not queried; it
            // only tells the camera that such occluders exist.
            if (queries)
            {
                if (options & GFXMeshInstance::kDisplayDynamicOccluder)
                    queries->SetDynamicOccluders(true);
                else
                    AddOcclusionCandidate(queries, object, eye);
            }
            occluded = occludable && mayBeOccluded && m_debugDisplay->IsOccluded(cameraAttributes, object);
            if (!occluded) AddObject(m_visibleShapes, object);
        }

        // An opacity of 1/255 already lies above the faded-out limit: only 0 is faded out.
        if (!shadows || !instance || instance->GetOpacity() == 0) continue;
        // A receiver matters only where it is seen, so it must be in view and not occluded.
        if (visible && !occluded && instance->GetShadowReceiverCount() > 0) AddObject(shadows->GetReceivers(), object);
        // A caster may be out of view or hidden and still throw a shadow into the picture. It is
        // dropped only if its display options say that such shadows can be ignored.
        if (instance->GetShadowCasterCount() > 0 &&
            !(!visible && (options & GFXMeshInstance::kDisplayIgnoreShadowsWhenOutOfFrustum)) &&
            !(occluded && (options & GFXMeshInstance::kDisplayIgnoreShadowsWhenOccluded)))
            AddObject(shadows->GetCasters(), object);
    }
}

void Renderer::CollectSfx(Object* camera, bool mainView, const Vector3& eye, int32_t cameraSector)
{
    ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    const Scene::ObjectSet& sfxObjects       = m_scene->GetKindList(Scene::kListSfx);
    for (uint32_t i = 0; i < sfxObjects.GetCount(); ++i)
    {
        Object* object = sfxObjects.GetValueAt(i);
        if (!IsEnabled(object) || !IsShown(object) || IsExcludedFromView(object)) continue;
        const bool occludable = CanBeOccluded(object);
        // The order of tests runs from flags and table lookups to the frustum, so most of the cost
        // falls on effects that have passed the cheaper ones.
        if (occludable && !PassesSectorTest(object, cameraSector)) continue;
        if (GetObjectFade(object) < kFadedOut) continue;
        const ObjectSfxAttributes* sfx = object->GetSfxAttributes();
        if (!sfx || !sfx->HasEffects() || !IsObjectInFrustum(object)) continue;
        // Put forward before the occlusion verdict, so that an effect hidden now is asked about
        // again and can reappear.
        if (mainView) AddOcclusionCandidate(cameraAttributes, object, eye);
        if (occludable && m_debugDisplay && m_debugDisplay->IsOccluded(cameraAttributes, object)) continue;
        m_visibleSfx.Add(object);
    }
}

void Renderer::CollectLights(Object* camera, bool mainView, const Vector3& eye)
{
    ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    ShadowManager*          shadows = m_shadowManager && m_shadowManager->IsEnabled() ? m_shadowManager : nullptr;
    const Scene::ObjectSet& lights  = m_scene->GetKindList(Scene::kListLight);
    for (uint32_t i = 0; i < lights.GetCount(); ++i)
    {
        Object* object = lights.GetValueAt(i);
        if (!IsEnabled(object) || !IsShown(object)) continue;
        const float fade = GetObjectFade(object);
        if (fade < kFadedOut) continue;
        const ObjectLightAttributes* light = object->GetLightAttributes();
        if (!light || !light->IsActive() || !light->IsDynamic() || IsExcludedFromView(object)) continue;
        const bool directional = light->GetType() == ObjectLightAttributes::kLightTypeDirectional;
        // A directional light has no place in the world that could be out of view, so it skips the
        // frustum, and further down the occlusion verdict too.
        if (!directional && !IsObjectInFrustum(object)) continue;
        if (mainView) AddOcclusionCandidate(cameraAttributes, object, eye);

        GFXLightRecord record;
        if (directional)
        {
            // The record's vector has two meanings by kind: the reversed z axis for a directional
            // light, the world position for the others.
            const Vector3 z = object->GetTransform().GetGlobalZAxis();
            record.vector[0] = -z.x;
            record.vector[1] = -z.y;
            record.vector[2] = -z.z;
        }
        else
        {
            if (CanBeOccluded(object) && m_debugDisplay && m_debugDisplay->IsOccluded(cameraAttributes, object)) continue;
            const Vector3 p = object->GetTransform().GetGlobalTranslation();
            record.vector[0] = p.x;
            record.vector[1] = p.y;
            record.vector[2] = p.z;
        }
        const float range   = light->GetScaledRange();
        record.kind         = light->GetType();
        record.flags        = uint16_t(light->GetFlags() & kCopiedLightFlags);
        // The reciprocal is stored so that users can multiply: a range of 20 gives 0.05. A range
        // near zero gives 0 rather than infinity.
        record.inverseRange = std::fabs(range) < kTinyDistance ? 0.0f : 1.0f / range;
        // The record has no fade of its own; a light fading out simply gets a darker colour.
        record.color        = FadeColor(light->GetColor(), fade);
        // The record and the object stay parallel: one without the other is dropped.
        if (m_visibleLights.Add(object) == m_visibleLights.kInvalidIndex) continue;
        if (m_lightRecords.Add(record) == m_lightRecords.kInvalidIndex)
        {
            // Takes back the object added just above, which is the last one, so that index i means
            // the same light in both lists.
            m_visibleLights.RemoveAt(m_visibleLights.GetCount() - 1);
            continue;
        }
        // Comes last, so the shadow manager hears only of lights that really made it into both
        // lists.
        if (shadows && (light->GetFlags() & ObjectLightAttributes::kFlagDynamicOnly)) shadows->GetLights().Add(object);
    }
}

void Renderer::CollectProjectors(Object* camera, bool mainView, const Vector3& eye)
{
    ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    const Scene::ObjectSet& projectors       = m_scene->GetKindList(Scene::kListProjector);
    for (uint32_t i = 0; i < projectors.GetCount(); ++i)
    {
        Object* object = projectors.GetValueAt(i);
        if (!IsEnabled(object) || !IsShown(object) || IsExcludedFromView(object)) continue;
        const float fade = GetObjectFade(object);
        // Stricter than elsewhere: any fade above 0 is kept, however small, and the negated test
        // drops NaN.
        if (!(fade > 0.0f)) continue;
        const ObjectProjectorAttributes* projector = object->GetProjectorAttributes();
        // A map type of 0 is treated like a missing map, as there is nothing to project.
        if (!projector || !projector->GetMap() || projector->GetMapType() == 0 || !IsObjectInFrustum(object)) continue;
        if (mainView) AddOcclusionCandidate(cameraAttributes, object, eye);
        if (CanBeOccluded(object) && m_debugDisplay && m_debugDisplay->IsOccluded(cameraAttributes, object)) continue;
        if (m_visibleProjectors.Add(object) == m_visibleProjectors.kInvalidIndex) continue;
        // Fades are parallel to the projectors by index, so an object whose fade found no room is
        // removed again.
        if (m_projectorFades.Add(fade) == m_projectorFades.kInvalidIndex)
            m_visibleProjectors.RemoveAt(m_visibleProjectors.GetCount() - 1);
    }
}

// ---- the render lists ----

bool Renderer::IsMaterialBatchable(const GFXMaterial* material)
{
    const uint32_t flags = material->GetFlags();
    // Batched vertices are already placed in the world and share one material, so materials that
    // need lighting or a normal map are drawn on their own.
    if (flags & (GFXMaterial::kFlagLit | GFXMaterial::kFlagNormalMapTexture | GFXMaterial::kFlagNormalMapTextureClip)) return false;
    if (material->GetType() == kNoBatchMaterialType) return false;
    // The parameters are read only if the flag says they are in use; parameters left over from
    // earlier do not block batching.
    if ((flags & GFXMaterial::kFlagEffectMap0Params) && UsesCameraTexGen(material->GetEffectMap0Params())) return false;
    if ((flags & GFXMaterial::kFlagEffectMap1Params) && UsesCameraTexGen(material->GetEffectMap1Params())) return false;
    return true;
}

bool Renderer::IsInstanceSubsetBatchable(const GFXMeshInstance* instance, uint32_t subset, const GFXMaterial* material,
                                         const GFXVertexBuffer* vertices, float fade) const
{
    // The limit itself is still accepted; one vertex more is not.
    if (vertices->GetVertexCount() > m_maxBatchVertices) return false;
    const uint8_t format = vertices->GetFormat();
    if (format != 1 && format != 15 && format != 17 && format != 18) return false;
    const uint8_t state = instance->GetStateFlags();
    // A skeleton moves the vertices of each instance by itself, so they cannot be placed once for
    // a shared draw.
    if (state & GFXMeshInstance::kStateSkeletonInstance) return false;
    // A subset with its own lightmap coordinates needs a buffer that the batch does not carry.
    // Other subsets of the same instance are not held back by it.
    if ((state & (GFXMeshInstance::kStateLightmapUVs | GFXMeshInstance::kStateLightmapChanged)) &&
        instance->GetSubsetLightmapUVBuffer(subset))
        return false;
    if (state & GFXMeshInstance::kStateOverrides)
    {
        const GFXMeshSubsetOverride* record = instance->FindSubsetOverride(subset);
        // The mask 0xE7FF leaves out bits 11 and 12, so a record with only those set can still be
        // batched.
        if (record && (record->overrideBits & kNoBatchOverrideBits)) return false;
        // Map 1's rotation has no bit: its angle alone says the batch would lose it.
        if (record && std::fabs(record->effectMap1UVRotation[2]) >= kMinUVAngle) return false;
        // Applies as soon as the instance has overrides at all, even if this subset has no record
        // of its own.
        if (material->GetFlags() & GFXMaterial::kFlagEffectMap0Params) return false;
    }
    // The batch has no fade per object, so only fully shown ones may join. NaN fails the
    // comparison and stays out.
    return fade > kFullyShown;
}

bool Renderer::IsMaterialOpaque(const GFXMaterial* material, float time)
{
    // The cheap tests on values and flags come first; each one alone is enough to send the subset
    // to the transparent list.
    if (material->GetOpacity() != 255) return false;
    const uint32_t flags    = material->GetFlags();
    const uint32_t flagsExt = material->GetFlagsExt();
    if (flags & (GFXMaterial::kFlagAdditive | GFXMaterial::kFlagFresnelAlpha | GFXMaterial::kFlagInverseFresnelAlpha)) return false;
    if (flagsExt & (GFXMaterial::kFlagExtVertexAlpha | GFXMaterial::kFlagExtSortedAsTranslucent)) return false;
    const bool effectMap0 =
        (flags & (GFXMaterial::kFlagEffectMap0Texture | GFXMaterial::kFlagEffectMap0TextureClip |
                  GFXMaterial::kFlagEffectMap0RenderMap | GFXMaterial::kFlagEffectMap0Movie)) ||
        (flagsExt & (GFXMaterial::kFlagExtEffectMap0PixelMap | GFXMaterial::kFlagExtEffectMap0SceneColor));
    // An effect map with an alpha format makes the material translucent, unless its type is 0 or
    // the alpha is used as a mask. The map is fetched last, and only if the other conditions hold,
    // because time may decide which image it is.
    return !(material->GetType() != 0 && effectMap0 && !(flags & GFXMaterial::kFlagAlphaModeMask) &&
             IsAlphaTexture(material->GetEffectMap0(time)));
}

bool Renderer::IsInstanceSubsetOpaque(const GFXMeshInstance* instance, uint32_t subset, float fade, float time)
{
    // Fade and opacity are multiplied, so either can make the subset translucent. At full fade an
    // opacity of 254 gives about 0.996, which is below the limit, while 255 gives 1. NaN counts as
    // not opaque.
    if (!(fade * float(instance->GetOpacity()) / 255.0f >= kFullyShown)) return false;
    // An instance holds subset records only once it has been given one.
    if (!(instance->GetStateFlags() & GFXMeshInstance::kStateOverrides)) return true;
    // A replaced map can bring in alpha that the material's own map does not have, so the
    // material's verdict alone is not enough.
    if (IsAlphaTexture(instance->GetSubsetEffectMap0Override(subset, time))) return false;
    const GFXMeshSubsetOverride* record = instance->FindSubsetOverride(subset);
    // The record's opacity has a say only when its factor is above zero; with a factor of 0 a low
    // opacity changes nothing.
    if (record && record->opacityFactor > kFadedOut && record->opacity < kFullyShown) return false;
    return true;
}

bool Renderer::BuildMeshRenderLists(Object* camera)
{
    // Only the lists being built are emptied. The render lists keep their old contents, because
    // SettleList may find them still right and leave them untouched.
    m_builtOpaque.RemoveAll(false);
    m_builtTransparent.RemoveAll(false);
    m_curveList.RemoveAll(false);
    if (!camera)
    {
        m_opaqueList.RemoveAll(false);
        m_transparentList.RemoveAll(false);
        return true;
    }
    const Vector3                 eye              = camera->GetTransform().GetGlobalTranslation();
    const ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    // Without camera attributes the factor is 0, so screen sizes become 0 and the culling of index
    // buffers below is not tried.
    const float                   inverseHeight    = cameraAttributes ? cameraAttributes->GetProjectionFactor() : 0.0f;
    const bool  ownBuffers = m_device && m_device->GetCaps().instanceVertexBuffers;
    const float time       = m_device ? m_device->GetDeviceTime() : 0.0f;
    bool        stored     = true;
    // Has to precede the loop: KeptMeasures recognises a changed eye or factor only by the stamp
    // set here.
    SetMeasureView(eye, inverseHeight);
    // What a material alone decides of its subsets' places, for the material of the subset
    // before: neighbours in the list mostly share one, and nothing changes it during a build.
    const GFXMaterial* keptMaterial = nullptr;
    bool               materialOpaque = false, materialBatchable = false;

    for (Object* object : m_visibleShapes)
    {
        const ObjectShapeAttributes* shape    = object->GetShapeAttributes();
        GFXMeshInstance*             instance = shape ? shape->GetMeshInstance() : nullptr;
        GFXMesh*                     mesh     = instance ? instance->GetMesh() : nullptr;
        const uint32_t               curves   = shape ? shape->GetCurveCount() : 0;
        // A shape with curves but no mesh goes on; one with neither has nothing to draw.
        if (!mesh && curves == 0) continue;

        float distance, screenSize;
        KeptMeasures(object, eye, inverseHeight, distance, screenSize);
        const float fade = GetObjectFade(object);
        const Transform& transform = object->GetTransform();
        const uint8_t    state     = mesh ? instance->GetStateFlags() : 0;
        const uint32_t   options   = mesh ? instance->GetDisplayFlags() : 0;
        // The subset's box and the object's transform tell where it is drawn only for a rigid
        // mesh. Bones move the vertices and billboards turn towards the camera, so their subsets
        // skip the box test rather than vanish wrongly.
        const bool       boxTests  = !(state & GFXMeshInstance::kStateSkeletonInstance) &&
                              !(options & (GFXMeshInstance::kDisplayBillboard | GFXMeshInstance::kDisplayAxisBillboard));

        const uint32_t subsets = mesh ? mesh->GetSubsetCount() : 0;
        for (uint32_t s = 0; s < subsets; ++s)
        {
            GFXMaterial* material = instance->GetSubsetMaterial(s);
            if (!material) material = m_defaultMaterial;
            if (!material) continue;
            const GFXMeshSubset* subset   = mesh->GetSubset(s);
            GFXVertexBuffer*     vertices = subset->GetVertexBuffer();
            // Only the instance's own buffers or a second coordinate set call for a combined copy.
            if (ownBuffers && vertices &&
                (instance->HasSubsetBuffers() || vertices->HasComponent(GFXVertexBuffer::kComponentTexCoord1)))
                vertices = instance->GetSubsetVertexBuffer(s);
            // Tested after the choice above, since the instance may have supplied another buffer
            // or none.
            if (!vertices || vertices->GetVertexCount() == 0) continue;
            if (boxTests && !KeptBoxInFrustum(object, subset->GetBoundingBox(), transform)) continue;
            // Index culling is tried only for an object whose size reached the cap, as a large
            // part of it may lie outside the view.
            if (screenSize == 1.0f && (state & GFXMeshInstance::kStateCullIndexBuffers))
            {
                const GFXIndexBuffer* own = instance->PrepareSubsetCullIndexBuffer(s);
                if (own)
                {
                    // The inverse matrix relates the world frustum to the mesh's own space. The
                    // draw count is read after this update, because only then does it belong to
                    // the current view; 0 means that nothing of the subset is left.
                    if (!instance->UpdateFrustumIndexBuffer(s, m_frustum, &transform.GetInverseGlobalMatrix())) continue;
                    if (own->GetDrawCount() == 0) continue;
                }
            }

            if (material != keptMaterial)
            {
                // A movie's frame is fetched for each subset, as its player may bring a new one
                // at any call.
                keptMaterial      = (material->GetFlags() & GFXMaterial::kFlagEffectMap0Movie) ? nullptr : material;
                materialOpaque    = IsMaterialOpaque(material, time);
                materialBatchable = IsMaterialBatchable(material);
            }
            uint8_t flags = 0;
            if (materialBatchable && IsInstanceSubsetBatchable(instance, s, material, vertices, fade))
                flags |= RenderItem::kFlagBatchable;
            // Both tests are needed: the state speaks for the whole instance, and the buffer shows
            // whether this subset has colours.
            if ((state & GFXMeshInstance::kStateVertexColors) && instance->GetSubsetVertexColorBuffer(s))
                flags |= RenderItem::kFlagExtraStream;
            // The material's verdict comes first and is shared by neighbours, so the instance is
            // examined only if it can still make a difference.
            const bool opaque = materialOpaque && IsInstanceSubsetOpaque(instance, s, fade, time);
            // The item is written in its list's room, every field of it.
            Array<RenderItem>& list = opaque ? m_builtOpaque : m_builtTransparent;
            // The new place may hold an old item's values, as it is not cleared. A field left
            // unwritten would carry them on and spoil the comparison with the kept build.
            const uint32_t     at   = list.AddEmpty(false);
            stored                  = at != list.kInvalidIndex;
            if (!stored) continue;
            RenderItem& item  = list[at];
            item.flags        = flags;
            item.vertexFormat = vertices->GetFormat();
            // Larger keys draw first: a dynamic occluder with priority 3 gets 259 and goes ahead
            // of a plain item with 3. Transparent items get no bonus, since their order has to
            // follow depth.
            item.sortKey      = opaque ? uint16_t(material->GetPriority() +
                                                  (options & GFXMeshInstance::kDisplayDynamicOccluder ? kOccluderSortBonus : 0))
                                       : uint16_t(material->GetPriority());
            // A fixed value, so that two builds of the same view are equal byte for byte; the real
            // place is written only when a full sort is needed.
            item.builtIndex   = 0;
            item.object       = object;
            item.material     = material;
            item.instance     = instance;
            item.subset       = s;
            item.distance     = distance;
            item.screenSize   = screenSize;
            item.fade         = fade;
        }

        for (uint32_t c = 0; c < curves; ++c)
        {
            // Curves carry no material or key, so these stay zero. Their list is not sorted and
            // keeps the order of the visible shapes.
            RenderItem item = {};
            item.object     = object;
            item.instance   = shape->GetCurve(c);
            item.distance   = distance;
            item.screenSize = screenSize;
            item.fade       = fade;
            stored          = m_curveList.Add(item) != m_curveList.kInvalidIndex;
        }
    }

    // Orders are kept per camera, so that a second view drawn in between does not spoil the first
    // one's.
    KeptOrder&    kept       = KeptOrderOf(camera);
    const uint8_t byMaterial = m_device && m_device->GetCaps().materialSorting ? 1 : 0;
    // A kept list sorted by the other rule could match the new build item for item and would then
    // be used in the wrong order, so a change of rule discards it.
    if (kept.opaqueByMaterial != byMaterial)
    {
        kept.opaque.Clear(false);
        kept.opaqueByMaterial = byMaterial;
    }
    KeptList& opaque = kept.opaque;
    if (byMaterial)
        SettleList<CompareOpaqueByMaterial>(m_builtOpaque, m_opaqueList, m_sortScratch, opaque.order, opaque.built, opaque.sorted);
    else
        SettleList<CompareOpaque>(m_builtOpaque, m_opaqueList, m_sortScratch, opaque.order, opaque.built, opaque.sorted);
    KeptList& transparent = kept.transparent;
    SettleList<CompareTransparent>(m_builtTransparent, m_transparentList, m_sortScratch, transparent.order,
                                   transparent.built, transparent.sorted);
    return stored;
}

void Renderer::KeptList::Clear(bool freeStorage)
{
    // The three lists describe the same sort and are dropped together.
    order.RemoveAll(freeStorage);
    built.RemoveAll(freeStorage);
    sorted.RemoveAll(freeStorage);
}

Renderer::KeptOrder& Renderer::KeptOrderOf(const Object* camera)
{
    // The camera's address is only compared and is not followed. If another camera later has the
    // same address, the kept lists are still checked against its build before they are used.
    for (KeptOrder& kept : m_keptOrders)
        if (kept.camera == camera) return kept;
    // A camera not seen lately takes the place kept longest.
    KeptOrder& kept = m_keptOrders[m_nextKeptOrder];
    // The places are filled in a ring and a hit does not renew its place, so what is replaced is
    // the entry taken longest ago, not the one used least recently.
    m_nextKeptOrder = (m_nextKeptOrder + 1) % kKeptOrders;
    kept.camera = camera;
    // The former camera's lists are dropped. The sorting rule recorded in the entry stays, and the
    // mesh builder compares it with the current one.
    kept.opaque.Clear(false);
    kept.transparent.Clear(false);
    return kept;
}

void Renderer::BuildSfxRenderLists(Object* camera)
{
    m_behindSurfaceParticleList.RemoveAll(false);
    m_particleList.RemoveAll(false);
    m_behindSurfaceTrailList.RemoveAll(false);
    m_trailList.RemoveAll(false);
    if (!camera) return;
    const Vector3 eye = camera->GetTransform().GetGlobalTranslation();
    // Only an ocean drawn over the frame as it stands has a far side that must be drawn first.
    const bool  surface       = m_scene && m_scene->HasOcean() && m_scene->UsesFramebufferAsOceanRefractionMap();
    // Read only when a surface matters; otherwise the 0 is not used, because the test below starts
    // with surface.
    const float surfaceHeight = surface ? m_scene->GetOceanWavesMeanHeight() : 0.0f;

    for (Object* object : m_visibleSfx)
    {
        const ObjectSfxAttributes* sfx = object->GetSfxAttributes();
        if (!sfx) continue;
        const Vector3& centre   = object->GetBoundingSphere().center;
        const float    distance = SquaredDistance(eye, centre);
        const float    fade     = GetObjectFade(object);
        // An effect is behind when eye and centre are on opposite sides of the mean height: with
        // the surface at 0, an eye at 5 and a centre at -2 qualify, and so does the reverse. A
        // centre or an eye exactly at the height counts as in front.
        const bool     behind   = surface && ((eye.y > surfaceHeight && centre.y < surfaceHeight) ||
                                        (eye.y < surfaceHeight && centre.y > surfaceHeight));

        for (uint32_t e = 0; e < sfx->GetParticleEmitterCount(); ++e)
        {
            GFXParticleSystemInstance* emitter = sfx->GetParticleEmitterAt(e);
            // An emitter without live particles would only add an empty draw.
            if (!emitter || emitter->GetLiveCount() == 0) continue;
            const GFXParticleSystem* system = emitter->GetParticleSystem();
            RenderItem item = {};
            item.sortKey    = system ? system->GetDrawOrder() : kTrailSortKey;
            item.object     = object;
            item.instance   = emitter;
            item.distance   = distance;
            item.fade       = fade;
            (behind ? m_behindSurfaceParticleList : m_particleList).Add(item);
        }
        for (uint32_t t = 0; t < sfx->GetTrailCount(); ++t)
        {
            GFXPolygonTrailInstance* trail = sfx->GetTrailAt(t);
            if (!trail || trail->GetPointCount() == 0) continue;
            // Distance stays 0 here, since trails are sorted by key and object only.
            RenderItem item = {};
            item.sortKey    = kTrailSortKey;
            item.object     = object;
            item.instance   = trail;
            item.fade       = fade;
            (behind ? m_behindSurfaceTrailList : m_trailList).Add(item);
        }
    }

    // These lists are sorted afresh for each view, without a kept order.
    SortList<CompareParticles>(m_behindSurfaceParticleList);
    SortList<CompareParticles>(m_particleList);
    SortList<CompareTrails>(m_behindSurfaceTrailList);
    SortList<CompareTrails>(m_trailList);
}
