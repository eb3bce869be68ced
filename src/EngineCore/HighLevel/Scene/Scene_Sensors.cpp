/*
 * Finds which sensor shapes of the scene's objects overlap, reports begin, ongoing and end events
 * to AI models, and answers ray picks against the same shapes. The update works on the list of
 * sensor objects that the scene refills on each running update, so it must come after the object
 * walk. One pass marks pair states in a table kept between frames; the next step reads those
 * states, queues messages and ages or drops each pair. A second table remembers shape test results
 * so that unmoved pairs are not worked out again. Picking uses neither table and walks the scene's
 * sensor objects directly.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Ray.h"

namespace
{
// Pair states: found first this frame, found again, known from earlier frames only.
const uint8_t kPairNew        = 3;
// A pair that overlaps for two frames goes 3, then 1 after sending, then 2 when found again, then
// 1. In the third frame nobody raises it, so the 1 that is left means the overlap has ended. The
// numeric order matters, because the sending code compares with >=.
const uint8_t kPairContinuing = 2;
const uint8_t kPairKnown      = 1;

// Bit 31 (runtime objects) and bits 0-22 of an identifier; bits 23-30 carry the sensor ID.
const uint32_t kMaskedIDBits = 0x807FFFFFu;
// Sensor ID 3 becomes 0x01800000, and the largest ID, 255, becomes 0x7F800000, which just fits
// between the two identifier parts kept by the mask.
const uint32_t kSensorIDShift = 23;

const char kBeginEvent[]     = "onSensorCollisionBegin";
const char kCollisionEvent[] = "onSensorCollision";
const char kEndEvent[]       = "onSensorCollisionEnd";

// Each object covers an interval of centre distance plus or minus radius: distance 10 with radius
// 2 gives 8 to 12. The sweep in FindSensorOverlaps compares these intervals before anything more
// costly.
float LowerEnd(const Object* o) { return o->GetCentreDistance() - o->GetBoundingSphere().radius; }
// The sort key: a NaN (a broken transform) sorts last, so the order stays strict.
float SortKey(const Object* o)
{
    const float key = LowerEnd(o);
    return key == key ? key : FLT_MAX;
}
float UpperEnd(const Object* o) { return o->GetCentreDistance() + o->GetBoundingSphere().radius; }

bool BoxesOverlap(const BoundingBox& a, const BoundingBox& b)
{
    // Boxes that only touch count as overlapping, so this early filter does not drop a pair that
    // the exact test might still accept.
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y && a.min.z <= b.max.z &&
           a.max.z >= b.min.z;
}

bool IsFiniteVector(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A shape whose place or size is no number, or without end, is stored as given but meets
// nothing: a box without end would otherwise reach every sensor on its line.
bool HasFiniteGeometry(const SensorShape& shape)
{
    if (!IsFiniteVector(shape.a)) return false;
    return shape.shapeType == ObjectSensorAttributes::kShapeTypeBox ? IsFiniteVector(shape.b) : std::isfinite(shape.radius);
}

// Overlap search and picking share this filter. A shape that stops passing it while overlapping is
// simply not found again, so its pair ends through the normal end event.
bool IsTested(const SensorShape& shape)
{
    return shape.IsActive() && shape.kind == ObjectSensorAttributes::kTestedKind && HasFiniteGeometry(shape);
}

// The squared distance from a point to a box, zero inside.
float SquaredDistanceToBox(const Vector3& p, const Vector3& lo, const Vector3& hi)
{
    // Each axis adds only the part by which the point lies outside. For a box from -1 to 1 on all
    // axes and the point (3, 0, 5) the sum is 4 + 0 + 16 = 20.
    float       sum = 0.0f;
    const float c[3] = {p.x, p.y, p.z}, l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; ++i)
    {
        if (c[i] < l[i]) sum += (l[i] - c[i]) * (l[i] - c[i]);
        else if (c[i] > h[i]) sum += (c[i] - h[i]) * (c[i] - h[i]);
    }
    return sum;
}

// A world point in the object's local axes, at its position, without its scale.
Vector3 ToUnscaledLocal(Object* o, const Vector3& p)
{
    Transform& transform = o->GetTransform();
    // Scale is left out because the boxes compared with this point already carry it. Lengths
    // therefore stay in world units and can be compared with a world radius.
    return ObjectSensorAttributes::TurnToLocal(transform, p - transform.GetGlobalTranslation());
}

// Works in the box owner's axes, where the box is axis-aligned and a clamped distance is enough.
// Touching counts as meeting: a squared distance of 20 meets a radius of 5, since 20 <= 25.
bool SphereMeetsBox(Object* sphereOwner, const ObjectSensorAttributes& sphereSensors, uint32_t sphere, Object* boxOwner,
                    const ObjectSensorAttributes& boxSensors, uint32_t box)
{
    Vector3 centre, lo, hi;
    float   radius;
    sphereSensors.GetWorldSphereAt(sphere, centre, radius);
    boxSensors.GetScaledBoxAt(box, lo, hi);
    return SquaredDistanceToBox(ToUnscaledLocal(boxOwner, centre), lo, hi) <= radius * radius;
}

void OrientedBox(Object* o, const ObjectSensorAttributes& sensors, uint32_t i, Vector3& half, Vector3& centre, Vector3 axes[3])
{
    Vector3 lo, hi;
    sensors.GetScaledBoxAt(i, lo, hi);
    const Vector3 d = hi - lo;
    // The absolute values keep the half sizes non-negative whichever corner is larger. Corners (0,
    // 0, 0) and (2, 4, 6) give half sizes (1, 2, 3) and the local centre (1, 2, 3), which is then
    // turned and moved into the world.
    half            = Vector3(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)) * 0.5f;
    Transform& transform = o->GetTransform();
    centre               = transform.GetGlobalTranslation() + ObjectSensorAttributes::TurnToWorld(transform, (lo + hi) * 0.5f);
    axes[0]              = ObjectSensorAttributes::TurnToWorld(transform, Vector3(1.0f, 0.0f, 0.0f));
    axes[1]              = ObjectSensorAttributes::TurnToWorld(transform, Vector3(0.0f, 1.0f, 0.0f));
    axes[2]              = ObjectSensorAttributes::TurnToWorld(transform, Vector3(0.0f, 0.0f, 1.0f));
}

bool ShapesMeet(Object* a, const ObjectSensorAttributes& as, uint32_t ai, Object* s, const ObjectSensorAttributes& ss,
                uint32_t si)
{
    const uint8_t ta = as.GetShapeAt(ai).shapeType, ts = ss.GetShapeAt(si).shapeType;
    const uint8_t sphere = ObjectSensorAttributes::kShapeTypeSphere, box = ObjectSensorAttributes::kShapeTypeBox;
    if (ta == sphere && ts == sphere)
    {
        Vector3 ca, cs;
        float   ra, rs;
        as.GetWorldSphereAt(ai, ca, ra);
        ss.GetWorldSphereAt(si, cs, rs);
        // Squares are compared to avoid a root. The test is strict, so spheres of radius 2 and 3
        // whose centres are exactly 5 apart do not meet.
        return (ca - cs).GetSquaredLength() < (ra + rs) * (ra + rs);
    }
    if (ta == sphere && ts == box) return SphereMeetsBox(a, as, ai, s, ss, si);
    // The arguments are swapped so that the sphere always comes first; the answer does not depend
    // on the order.
    if (ta == box && ts == sphere) return SphereMeetsBox(s, ss, si, a, as, ai);
    if (ta == box && ts == box)
    {
        Vector3 ha, ca, aa[3], hs, cs, sa[3];
        OrientedBox(a, as, ai, ha, ca, aa);
        OrientedBox(s, ss, si, hs, cs, sa);
        return Geometry::BoxesIntersect(ha, ca, aa, hs, cs, sa);
    }
    return false;
}

// The radial-order key of two sensors in words 3 and 2 (the lower masked identifier first;
// on equal ones the lower full identifier), the full identifiers in words 1 and 0.
HashKey128 MakePairKey(const Object* a, uint8_t aSensor, const Object* s, uint8_t sSensor)
{
    const uint32_t ida = a->GetID(), ids = s->GetID();
    const uint32_t ma = ida & kMaskedIDBits, ms = ids & kMaskedIDBits;
    // The order depends on the identifiers alone, not on which object came first in the sweep.
    // That order can change as objects move, and without this rule a lasting overlap would look
    // like one pair ending and another beginning.
    const bool     aFirst = ma < ms || (ma == ms && ida < ids);
    // Each sensor ID travels with its own object: masked identifier 0x12 with sensor 3 gives
    // 0x01800012.
    const uint32_t wa = ma | (uint32_t(aSensor) << kSensorIDShift), ws = ms | (uint32_t(sSensor) << kSensorIDShift);
    HashKey128     key;
    key.words[3] = aFirst ? wa : ws;
    key.words[2] = aFirst ? ws : wa;
    key.words[1] = aFirst ? ida : ids;
    key.words[0] = aFirst ? ids : ida;
    return key;
}

bool HasAI(const Object* o) { return o && o->TestStateFlag(Object::kStateHasAIController) && o->GetAIController(); }
} // namespace

void Scene::UpdateSensors()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    // Without a game no message can be queued, yet sending would still age the pairs and lose
    // their begin events. Leaving here keeps the states as they are.
    if (!game) return;
    if (!m_frameSensors.IsEmpty()) FindSensorOverlaps();
    // This must run even when no sensor was gathered: pairs from earlier frames then still hold
    // kPairKnown, get their end events and leave the table.
    if (!m_sensorPairs.IsEmpty()) SendSensorEvents();
}

// The memo is keyed by both identifiers and both shape indices in argument order. If the sweep
// later visits the two objects the other way round, the result is worked out under a new key and
// the old entry is dropped at the end of the pass. Comparing the geometry as well catches a shape
// that was edited, or another shape that now sits at the same index.
bool Scene::MeetNow(Object* a, const ObjectSensorAttributes& as, uint32_t ai, Object* s, const ObjectSensorAttributes& ss, uint32_t si)
{
    // Whether two shapes meet hangs on their geometry and their owners' placements only: the
    // answer of a pair of which none of these changed is the one worked out last time.
    const auto geometryOf = [](const SensorShape& shape) { return SensorShapeGeometry{shape.shapeType, shape.a, shape.b, shape.radius}; };
    const auto same       = [](const SensorShapeGeometry& x, const SensorShapeGeometry& y) {
        return x.shapeType == y.shapeType && x.a == y.a && x.b == y.b && x.radius == y.radius;
    };
    HashKey128 key;
    key.words[3] = a->GetID();
    key.words[2] = s->GetID();
    key.words[1] = ai;
    key.words[0] = si;
    const uint32_t            changeA = a->GetTransform().GetChangeCount(), changeS = s->GetTransform().GetChangeCount();
    const SensorShapeGeometry shapeA = geometryOf(as.GetShapeAt(ai)), shapeS = geometryOf(ss.GetShapeAt(si));
    SensorShapeTest*          known  = m_sensorShapeMemo.Get(key);
    if (known && known->changeA == changeA && known->changeS == changeS && same(known->shapeA, shapeA) &&
        same(known->shapeS, shapeS))
    {
        // Renewing the pass number keeps this entry through the cleanup at the end of
        // FindSensorOverlaps.
        known->pass = m_sensorPass;
        return known->met;
    }
    ++m_sensorShapeTestCount;
    const bool met = ShapesMeet(a, as, ai, s, ss, si);
    // Placements are read (and their caches brought up to date) by the test: the counts
    // kept are those after it.
    const SensorShapeTest test = {a->GetTransform().GetChangeCount(), s->GetTransform().GetChangeCount(), shapeA, shapeS,
                                  m_sensorPass, met};
    if (known) *known = test;
    else m_sensorShapeMemo.Add(key, test); // a pair the table cannot take is worked out again
    return met;
}

void Scene::FindSensorOverlaps()
{
    // The number goes up before any test, so entries used in this pass can be told from those left
    // over.
    ++m_sensorPass;
    // The early break in the inner loop relies on this order by lower end.
    std::sort(m_frameSensors.begin(), m_frameSensors.end(),
              [](const Object* x, const Object* y) { return SortKey(x) < SortKey(y); });
    const uint32_t count = m_frameSensors.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        Object*                       a  = m_frameSensors[i];
        const ObjectSensorAttributes* as = a->GetSensorAttributes();
        const float                   upper = UpperEnd(a);
        for (uint32_t j = i + 1; j < count; ++j)
        {
            Object* s = m_frameSensors[j];
            // If a reaches up to 12 and s starts at 13, no later object can reach a either, since
            // later ones start no lower.
            if (LowerEnd(s) > upper) break;
            const ObjectSensorAttributes* ss = s->GetSensorAttributes();
            if (!as || !ss) continue;
            // Only objects with an AI controller receive events, so a pair without one would have
            // nobody to tell.
            if (!a->TestStateFlag(Object::kStateHasAIController) && !s->TestStateFlag(Object::kStateHasAIController)) continue;
            if (m_sectorManager && !m_sectorManager->AreSectorsRelated(a->GetSectorIndex(), s->GetSectorIndex())) continue;
            if (!BoxesOverlap(a->GetBoundingBox(), s->GetBoundingBox())) continue;
            for (uint32_t ai = 0; ai < as->GetShapeCount(); ++ai)
            {
                const SensorShape& sa = as->GetShapeAt(ai);
                if (!IsTested(sa)) continue;
                for (uint32_t si = 0; si < ss->GetShapeCount(); ++si)
                {
                    const SensorShape& sb = ss->GetShapeAt(si);
                    // Both sides must accept each other. With category 1 and mask 2 against
                    // category 2 and mask 2, the second mask lacks category 1, so the pair is
                    // skipped.
                    if (!IsTested(sb) || !(sb.mask & sa.category) || !(sa.mask & sb.category)) continue;
                    if (!MeetNow(a, *as, ai, s, *ss, si)) continue;
                    // The key uses sensor IDs, not shape indices. Several shapes of one object
                    // with the same ID share one pair, which begins with the first contact and
                    // ends only when none of them meets the other sensor.
                    const HashKey128 key = MakePairKey(a, sa.id, s, sb.id);
                    if (uint8_t* state = m_sensorPairs.Get(key))
                    {
                        // A second shape with the same ID may find the pair again within this very
                        // pass. Leaving kPairNew alone then keeps the begin event from being lost.
                        if (*state != kPairNew) *state = kPairContinuing;
                    }
                    else
                    {
                        // A pair the table cannot take is found again on the next pass.
                        m_sensorPairs.Add(key, kPairNew);
                    }
                }
            }
        }
    }
    // Entries not used in this pass are dropped, so the memo does not grow with pairs that have
    // drifted apart. Walking downwards means that whatever a removal moves into place k has
    // already been checked.
    for (uint32_t k = m_sensorShapeMemo.GetCount(); k-- > 0;)
        if (m_sensorShapeMemo.GetValueAt(k).pass != m_sensorPass) m_sensorShapeMemo.RemoveAt(k);
}

void Scene::SendSensorEvents()
{
    // The index advances only when the pair stays; after a removal the same index is looked at
    // again.
    for (uint32_t k = 0; k < m_sensorPairs.GetCount();)
    {
        const HashKey128 key   = m_sensorPairs.GetKeyAt(k);
        uint8_t&         state = m_sensorPairs.GetValueAt(k);
        // The table holds identifiers rather than pointers, so an object that has gone since the
        // last frame is not touched. The lookup may yield null, and the remaining object still
        // gets its event, with null as the other one.
        Object*          x     = GetObjectByID(key.words[1]);
        Object*          y     = GetObjectByID(key.words[0]);
        // The cast drops bit 31 of the identifier, which the shift leaves as bit 8: 0x81800012
        // shifts to 0x103 and becomes sensor 3.
        const uint8_t    xs    = uint8_t(key.words[3] >> kSensorIDShift);
        const uint8_t    ys    = uint8_t(key.words[2] >> kSensorIDShift);
        if (HasAI(x)) SendSensorEvent(x, state, xs, y, ys);
        if (HasAI(y)) SendSensorEvent(y, state, ys, x, xs);
        if (state >= kPairContinuing)
        {
            // Ageing happens only after both sides were told, because both calls read the state.
            // The next pass must raise it again, or the pair ends.
            state = kPairKnown;
            ++k;
        }
        else
        {
            m_sensorPairs.RemoveAt(k);
        }
    }
}

namespace
{
// True when the model has the handler and it answers engine events (flag 0x2 marks custom ones).
bool Answers(const AIModel& model, const char* name)
{
    String key;
    key.AttachCString(name);
    const AIModelHandler* handler = model.FindHandler(key);
    key.Empty();
    return handler && !(handler->flags & AIModelHandler::kCustomEvent);
}

void Queue(MessageManager& messages, Object* target, const String& modelName, const char* event, uint8_t ownID,
           Object* other, uint8_t otherID)
{
    // The event name goes first, then the handler's arguments in order: own sensor ID, other
    // object, other sensor ID. A float holds every ID from 0 to 255 exactly.
    messages.PushStringArgument(event);
    messages.PushNumberArgument(float(ownID));
    messages.PushObjectArgument(other);
    messages.PushNumberArgument(float(otherID));
    messages.SendMessage(target, modelName, MessageManager::kObjectEvent);
}
} // namespace

// The target must have an AI controller, which callers check with HasAI, as it is used here
// without a test. Each enabled instance is served on its own, so one object may queue the same
// event for several models.
void Scene::SendSensorEvent(Object* target, uint8_t state, uint8_t ownID, Object* other, uint8_t otherID)
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    if (!game) return;
    MessageManager& messages   = game->GetMessageManager();
    AIController*   controller = target->GetAIController();
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i)
    {
        const AIInstance* instance = controller->GetInstanceAt(i);
        if (!instance || !instance->IsEnabled() || !instance->GetModel()) continue;
        const AIModel& model = *instance->GetModel();
        // Messages name the model by its name after the last "/"; the text is borrowed.
        const String&  full  = model.GetName();
        // For "Folder/Door" the slash is at 6 and the length is 11, so the short name starts at 7
        // and has 11 - 6 - 1 = 4 characters.
        const uint32_t slash = full.FindLastOf("/");
        String         shortName;
        if (slash == String::kNotFound) shortName.AttachCString(full.Chars(), full.GetLength());
        else shortName.AttachCString(full.Chars() + slash + 1, full.GetLength() - slash - 1);
        // A new pair also passes the next test, so a model with both handlers gets the begin event
        // and then the ongoing one in the same frame.
        if (state >= kPairNew && Answers(model, kBeginEvent))
            Queue(messages, target, shortName, kBeginEvent, ownID, other, otherID);
        if (state >= kPairContinuing)
        {
            if (Answers(model, kCollisionEvent)) Queue(messages, target, shortName, kCollisionEvent, ownID, other, otherID);
        }
        else if (Answers(model, kEndEvent))
        {
            Queue(messages, target, shortName, kEndEvent, ownID, other, otherID);
        }
        shortName.Empty();
    }
}

// ---------------------------------------------------------------- picking

bool Scene::GetFirstHitSensor(const Ray& ray, Object*& object, float& squaredDistance, uint8_t& sensorID)
{
    return GetFirstHitSensorWithIDInRange(ray, 0, 255, object, squaredDistance, sensorID);
}

bool Scene::GetFirstHitSensorWithID(const Ray& ray, uint8_t wanted, Object*& object, float& squaredDistance)
{
    uint8_t id = 0;
    // The found ID is thrown away, since a range of one value can only return that value.
    return GetFirstHitSensorWithIDInRange(ray, wanted, wanted, object, squaredDistance, id);
}

// Both ends of the ID range are included, and a range with its lowest above its highest matches
// nothing. The outputs are reset first, so a miss leaves null, FLT_MAX and 0 whatever the caller
// passed in. Categories and masks play no part in picking.
bool Scene::GetFirstHitSensorWithIDInRange(const Ray& ray, uint8_t lowestID, uint8_t highestID, Object*& object,
                                           float& squaredDistance, uint8_t& sensorID)
{
    object          = nullptr;
    squaredDistance = FLT_MAX;
    sensorID        = 0;
    SceneObjectIterator it;
    for (Object* o = it.First(this, ObjectAttributes::kTypeSensor); o; o = it.Next())
    {
        if (!(o->GetActivityFlags() & Object::kActivityActive)) continue;
        // The bounding sphere is used for culling just below, so stale bounds could discard an
        // object that the ray does hit.
        if (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) o->UpdateBoundingVolumes();
        float cull = 0.0f;
        // An object whose sphere is met no nearer than the best hit so far is skipped. The negated
        // comparison also rejects a NaN distance.
        if (!ray.IntersectSphere(o->GetBoundingSphere(), cull) || !(cull < squaredDistance)) continue;
        const ObjectSensorAttributes* sensors = o->GetSensorAttributes();
        if (!sensors) continue;
        for (uint32_t i = 0; i < sensors->GetShapeCount(); ++i)
        {
            const SensorShape& shape = sensors->GetShapeAt(i);
            if (!IsTested(shape) || shape.id < lowestID || shape.id > highestID) continue;
            float d   = 0.0f;
            bool  hit = false;
            if (shape.shapeType == ObjectSensorAttributes::kShapeTypeSphere)
            {
                BoundingSphere sphere;
                sensors->GetWorldSphereAt(i, sphere.center, sphere.radius);
                hit = ray.IntersectSphere(sphere, d);
            }
            else if (shape.shapeType == ObjectSensorAttributes::kShapeTypeBox)
            {
                Vector3 lo, hi;
                sensors->GetScaledBoxAt(i, lo, hi);
                // Both ray ends go into the object's unscaled axes, so the distance found is in
                // world units and can be compared with hits on spheres and other objects.
                const Ray local(ToUnscaledLocal(o, ray.start), ToUnscaledLocal(o, ray.end));
                hit = local.IntersectBox(BoundingBox(lo, hi), d);
            }
            // The strict comparison keeps the first shape found when two are equally near.
            if (hit && d < squaredDistance)
            {
                object          = o;
                squaredDistance = d;
                sensorID        = shape.id;
            }
        }
    }
    return object != nullptr;
}
