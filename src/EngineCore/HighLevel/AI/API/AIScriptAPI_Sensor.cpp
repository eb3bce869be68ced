#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sensor.h"
#include <cmath>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"

// Every entry works on the sensor attribute of its first argument's object and, for most of
// them, on the sensor its second argument names. An object without the attribute, or an index
// not below the count, makes a setter do nothing and a getter answer its neutral result;
// nothing is logged. Numbers are stored as given: the scene's tests cope with any of them.
namespace
{
typedef AIScriptAPI::Call Call;

// Identifiers, shape types and bit numbers keep their low 8 bits (256 is 0).
uint8_t SmallNumber(Call& call, int index) { return uint8_t(call.GetUnsigned(index)); }

// The object argument's sensor attribute; null without the kind bit.
ObjectSensorAttributes* SensorsOf(Object* object)
{
    return object && object->HasKind(ObjectAttributes::kTypeSensor) ? object->GetSensorAttributes() : nullptr;
}

// The sensor that the object and index arguments name.
struct Sensor
{
    explicit Sensor(Call& call)
        : object(call.GetObject(0, ObjectAttributes::kTypeSensor)), sensors(SensorsOf(object)), index(call.GetUnsigned(1))
    {
        if (sensors && index >= sensors->GetShapeCount()) sensors = nullptr;
    }
    bool               Found() const { return sensors != nullptr; }
    const SensorShape& Shape() const { return sensors->GetShapeAt(index); }

    Object*                 object;
    ObjectSensorAttributes* sensors;
    uint32_t                index;
};

void PutNils(Call& call, int count)
{
    for (int i = 0; i < count; ++i) call.PutNil();
}

// Points between the object's local space and the space argument, as object.transformPoint
// converts them: global and parent space with translation, rotation, scale and shear; any
// other value is the local space.
Vector3 ToLocal(Object& object, Vector3 p, uint32_t space)
{
    Transform& transform = object.GetTransform();
    if (space == Transform::kGlobalSpace) transform.GlobalToLocal(p, true, true, true, true);
    else if (space == Transform::kParentSpace) transform.ParentToLocal(p, true, true, true);
    return p;
}

Vector3 FromLocal(Object& object, Vector3 p, uint32_t space)
{
    Transform& transform = object.GetTransform();
    if (space == Transform::kGlobalSpace) transform.LocalToGlobal(p, true, true, true, true);
    else if (space == Transform::kParentSpace) transform.LocalToParent(p, true, true, true, true);
    return p;
}

Vector3 BoxCentre(const SensorShape& shape) { return (shape.a + shape.b) * 0.5f; }

// ---- count, adding and removing

void GetCount(Call& call)
{
    const ObjectSensorAttributes* sensors = SensorsOf(call.GetObject(0));
    call.PutUnsigned(sensors ? sensors->GetShapeCount() : 0);
}

// An object without sensors gets the attribute first; an attribute that cannot grow stays,
// perhaps empty. The shape type is not checked: the scene's tests pass over unknown ones.
void Add(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutBoolean(false);
    const uint8_t type = SmallNumber(call, 1);
    if (!object->HasKind(ObjectAttributes::kTypeSensor)) object->CreateAttributes(ObjectAttributes::kTypeSensor, true);
    ObjectSensorAttributes* sensors = SensorsOf(object);
    uint32_t                index   = 0;
    if (!sensors || !sensors->AddShape(index)) return call.PutBoolean(false);
    sensors->SetShapeTypeAt(index, type);
    call.PutBoolean(true);
}

// An object left without sensors loses the attribute and its kind bit, also when the index
// named none of an already empty attribute.
void RemoveAt(Call& call)
{
    Object*                 object  = call.GetObject(0, ObjectAttributes::kTypeSensor);
    ObjectSensorAttributes* sensors = SensorsOf(object);
    if (!sensors) return;
    sensors->RemoveAt(call.GetUnsigned(1));
    if (sensors->GetShapeCount() == 0) object->DestroyAttributes(ObjectAttributes::kTypeSensor, true);
}

void RemoveAll(Call& call)
{
    Object*                 object  = call.GetObject(0, ObjectAttributes::kTypeSensor);
    ObjectSensorAttributes* sensors = SensorsOf(object);
    if (!sensors) return;
    sensors->RemoveAll();
    object->DestroyAttributes(ObjectAttributes::kTypeSensor, true);
}

// ---- switches and identifiers (the bounding volumes stay as they are)

void SetActiveAt(Call& call)
{
    const Sensor s(call);
    if (s.Found()) s.sensors->SetActiveAt(s.index, call.GetBoolean(2));
}

void IsActiveAt(Call& call)
{
    const Sensor s(call);
    call.PutBoolean(s.Found() && s.Shape().IsActive());
}

void SetAllActive(Call& call)
{
    ObjectSensorAttributes* sensors = SensorsOf(call.GetObject(0));
    if (!sensors) return;
    const bool active = call.GetBoolean(1);
    for (uint32_t i = 0; i < sensors->GetShapeCount(); ++i) sensors->SetActiveAt(i, active);
}

void GetIDAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return call.PutNil();
    call.PutUnsigned(s.Shape().id);
}

void SetIDAt(Call& call)
{
    const Sensor s(call);
    if (s.Found()) s.sensors->SetIDAt(s.index, SmallNumber(call, 2));
}

void GetShapeTypeAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return call.PutNil();
    call.PutUnsigned(s.Shape().shapeType);
}

// ---- spheres and boxes: the sphere's centre is the box's low corner, whatever the type

void SetSphereCenterAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return;
    const Vector3 centre = ToLocal(*s.object, call.GetVector(2), call.GetUnsigned(5));
    s.sensors->SetSphereAt(s.index, centre, s.Shape().radius);
}

void SetSphereRadiusAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return;
    Vector3 centre;
    float   radius;
    s.sensors->GetSphereAt(s.index, centre, radius);
    s.sensors->SetSphereAt(s.index, centre, call.GetNumber(2));
}

void GetSphereCenterAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return PutNils(call, 3);
    call.PutVector(FromLocal(*s.object, s.Shape().a, call.GetUnsigned(2)));
}

void GetSphereRadiusAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return call.PutNil();
    call.PutNumber(s.Shape().radius);
}

// Both corners move by one offset, so the size stays.
void SetBoxCenterAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return;
    const SensorShape& shape  = s.Shape();
    const Vector3      offset = ToLocal(*s.object, call.GetVector(2), call.GetUnsigned(5)) - BoxCentre(shape);
    s.sensors->SetBoxAt(s.index, shape.a + offset, shape.b + offset);
}

// Around the midpoint; a negative size is kept, its low corner then lying above the high one.
void SetBoxSizeAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return;
    const Vector3 centre = BoxCentre(s.Shape());
    const Vector3 half   = call.GetVector(2) * 0.5f;
    s.sensors->SetBoxAt(s.index, centre - half, centre + half);
}

void GetBoxCenterAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return PutNils(call, 3);
    call.PutVector(FromLocal(*s.object, BoxCentre(s.Shape()), call.GetUnsigned(2)));
}

void GetBoxSizeAt(Call& call)
{
    const Sensor s(call);
    if (!s.Found()) return PutNils(call, 3);
    const Vector3 d = s.Shape().b - s.Shape().a;
    call.PutVector(Vector3(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)));
}

// ---- category and mask bits: bit numbers 16 to 255 name no bit

const uint32_t kBitCount = 16;

template <bool mask>
void SetBitAt(Call& call)
{
    const Sensor  s(call);
    const uint8_t bit = SmallNumber(call, 2);
    if (!s.Found() || bit >= kBitCount) return;
    const uint16_t word    = mask ? s.Shape().mask : s.Shape().category;
    const uint16_t changed = call.GetBoolean(3) ? uint16_t(word | (1u << bit)) : uint16_t(word & ~(1u << bit));
    if (mask) s.sensors->SetMaskAt(s.index, changed);
    else s.sensors->SetCategoryAt(s.index, changed);
}

template <bool mask>
void GetBitAt(Call& call)
{
    const Sensor  s(call);
    const uint8_t bit = SmallNumber(call, 2);
    if (!s.Found() || bit >= kBitCount) return call.PutBoolean(false);
    call.PutBoolean((((mask ? s.Shape().mask : s.Shape().category) >> bit) & 1u) != 0);
}

void SetCategoryBitAt(Call& call) { SetBitAt<false>(call); }
void GetCategoryBitAt(Call& call) { GetBitAt<false>(call); }
void SetMaskBitAt(Call& call) { SetBitAt<true>(call); }
void GetMaskBitAt(Call& call) { GetBitAt<true>(call); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SensorRecords.h"
