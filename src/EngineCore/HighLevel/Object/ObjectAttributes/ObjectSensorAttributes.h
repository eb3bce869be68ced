#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class Transform;
struct Matrix44;
struct Ray;

// One sensor of an object: a sphere or a box in the owner's local space, before its scale.
// Only active shapes of kind 2 take part in the scene's sensor pass and picking; two shapes
// meet only when each one's category shares a bit with the other's mask.
struct SensorShape
{
    enum Flag : uint8_t { kFlagActive = 0x1 };
    uint8_t  flags     = kFlagActive;
    uint8_t  id        = 0;
    uint8_t  kind      = 2;
    uint8_t  shapeType = 1;
    uint16_t category  = 1;
    uint16_t mask      = 1;
    Vector3  a         = Vector3(0.0f, 0.0f, 0.0f); // sphere centre or box minimum
    Vector3  b         = Vector3(0.0f, 0.0f, 0.0f); // box maximum
    float    radius    = 1.0f;

    bool IsActive() const { return (flags & kFlagActive) != 0; }
};

// The sensor kind of an object: its list of sensor shapes, named by index.
//
// Flags bit 0 is a hint for the scene update that some shape may be active: adding or
// activating a shape and loading a non-empty block set it, deactivating recomputes it, and
// removing or copying leaves it as it was, so users still test each shape's own active bit.
class ObjectSensorAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeSensor;

    enum Flag : uint32_t
    {
        kFlagAnySensorActive = 0x1,
    };
    enum ShapeType : uint8_t
    {
        kShapeTypeSphere = 1,
        kShapeTypeBox    = 2,
        kShapeTypeCapsule = 3,
    };
    // The only kind the sensor pass and picking test.
    static constexpr uint8_t kTestedKind = 2;
    // The fewest bytes one shape takes in the record (the oldest layouts).
    static constexpr uint32_t kMinShapeRecordSize = 32;

    ObjectSensorAttributes() : m_flags(0) {}
    ~ObjectSensorAttributes() override {}

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool CopyFrom(const Object& source) override;
    // Spheres and the turned corners of boxes, active or not; false without either.
    bool GetBoundingBox(BoundingBox& box) override;

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }

    uint32_t           GetShapeCount() const { return m_shapes.GetCount(); }
    const SensorShape& GetShapeAt(uint32_t i) const { return m_shapes[i]; }

    // Appends a new shape; false (index -1) only when memory could not be had.
    bool AddShape(uint32_t& index);
    // Removes shape i when there is one; the volumes are invalidated in any case.
    void RemoveAt(uint32_t i);
    void RemoveAll();
    // The setters below take an index the caller checked against the count.
    void SetActiveAt(uint32_t i, bool active);
    void SetIDAt(uint32_t i, uint8_t id) { m_shapes[i].id = id; }
    void SetKindAt(uint32_t i, uint8_t kind) { m_shapes[i].kind = kind; }
    void SetCategoryAt(uint32_t i, uint16_t bits) { m_shapes[i].category = bits; }
    void SetMaskAt(uint32_t i, uint16_t bits) { m_shapes[i].mask = bits; }
    void SetShapeTypeAt(uint32_t i, uint8_t type);
    void SetSphereAt(uint32_t i, const Vector3& centre, float radius);
    void SetBoxAt(uint32_t i, const Vector3& min, const Vector3& max);
    void GetSphereAt(uint32_t i, Vector3& centre, float& radius) const;
    // Both corners times the owner's own scale: a box in the owner's local axes.
    void GetScaledBoxAt(uint32_t i, Vector3& min, Vector3& max) const;
    // The centre through the owner's scale, world rotation and position; the radius times the
    // owner's mean local scale.
    void GetWorldSphereAt(uint32_t i, Vector3& centre, float& radius) const;
    // A vector of the node's axes turned into world axes by its global rotation, the way its
    // matrix and drawn mesh turn; TurnToLocal is the way back. Sensors are placed with these.
    static Vector3 TurnToWorld(const Transform& transform, const Vector3& v);
    static Vector3 TurnToLocal(const Transform& transform, const Vector3& v);
    // The capsule of a capsule sensor: the segment centred on the owner's world position along
    // its rotated Z axis, as long as its own Z scale, with its X scale as radius. False
    // without an owner.
    bool GetCapsule(Ray& segment, float& radius) const;
    // Appends a copy of the source's shape i, its centre or minimum through the matrix when
    // one is given; false without a source sensor, for an index out of range or without memory.
    bool CopyShapeFrom(const Object& source, uint32_t i, const Matrix44* matrix, uint32_t& index);

private:
    void InvalidateVolumes();

    uint32_t           m_flags;
    Array<SensorShape> m_shapes;
};
