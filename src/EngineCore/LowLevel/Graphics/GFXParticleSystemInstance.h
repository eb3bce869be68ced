#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXInstance.h"

class File;
class GFXParticleSystem;
class ParticleField;
class ResourceRefList;
class Scene;
class Transform;

// One particle as the device's particle drawing reads the current array: 44 bytes, in this
// order. Age and life are in 1/8 s; a full turn of the angle is 65535.
struct GFXParticle
{
    float    age;
    Vector3  position; // world space, or the object's space with the system's flag 0x2
    float    size;
    uint32_t color;    // 0xRRGGBBAA
    Vector3  velocity; // units per second, in the position's space
    uint8_t  life;
    int8_t   gravity;  // -gravity / 32 units/s per second along Y
    uint16_t angle;
    int8_t   spin;
    uint8_t  sizeFactor;
    uint8_t  forceFactor;
    uint8_t  spare;
};
static_assert(sizeof(GFXParticle) == 44, "the particle drawing reads 44-byte records");

// One particle emitter of an object: its placement on the object, the script's factors, its
// particles and the force fields acting on them, and the simulation that moves them.
//
// Threading: the frame thread owns the instance. A step may run on the particle updater
// thread; it writes only the work array and the counters, and the frame thread picks its
// result up in the next Update. The state word is atomic: the worker publishes "step finished"
// with release and the frame thread reads it with acquire, so pause, start and stop on the
// frame thread never lose the worker's bit, nor the worker theirs. While a handed-off step
// runs, the frame thread neither frees, resets nor steps the particles, and queues field
// changes instead of editing the field list.
//
// Record inside the sfx attributes' record, one section: u8 version (1), String system name,
// translation (3 f32), rotation (x, y, z, w f32).
class GFXParticleSystemInstance : public GFXInstance
{
public:
    enum StateFlag : uint16_t
    {
        kStatePaused         = 0x02,
        kStateRestartPending = 0x04,
        kStateStepInProgress = 0x08,
        kStateStepFinished   = 0x10,
        kStateBurstDone      = 0x20,
    };
    enum Option : uint16_t
    {
        kOptionKillBox     = 0x2,
        kOptionCustomForce = 0x4,
    };
    static constexpr uint8_t  kRecordVersion       = 1;
    static constexpr uint32_t kBoundingSampleCount = 16;

    GFXParticleSystemInstance();
    ~GFXParticleSystemInstance() override;
    GFXParticleSystemInstance(const GFXParticleSystemInstance&) = delete;
    GFXParticleSystemInstance& operator=(const GFXParticleSystemInstance&) = delete;

    // The process-wide switch of particle rotation (the game's option 51), on at start.
    static void SetRotationEnabled(bool on);
    static bool IsRotationEnabled();
    // The fast sine of the spawn shapes, for t in [-pi, pi], and its cosine.
    static float FastSin(float t);
    static float FastCos(float t);
    // RandomRange(lo, hi): lo when the range is empty, else lo + uniform x (hi - lo).
    static float RandomRange(float lo, float hi);

    void               SetParticleSystem(GFXParticleSystem* system);
    GFXParticleSystem* GetParticleSystem() const { return m_system; }
    void               SetTransform(Transform* transform) { m_transform = transform; }
    Transform*         GetTransform() const { return m_transform; }

    void Start();
    void Pause();
    void Stop();
    bool IsPaused() const { return (GetStateFlags() & kStatePaused) != 0; }
    // Removes every particle and restarts the emission timing (waits for a running step).
    void Reset();

    // Once per frame on the frame thread; true while the current array holds live particles.
    bool Update(float dt, Scene* scene);
    // The simulation step on the work array; runs on the frame thread from Update or on the
    // updater thread for a caller that handed the step off (after BeginHandOff).
    void Step(float dt, Scene* scene);
    // Prepares a step for another thread: copies the current array into the work array and
    // sets step in progress. False (nothing changed) without a store or while a step runs.
    bool BeginHandOff();
    // The time Update has accumulated for the next step; the hand-off caller takes it.
    float TakePendingStepTime();
    // A handed-off step that will never run: marks it finished, so the next Update takes the
    // unchanged work array back and nothing waits for it.
    void DropHandOff();

    bool AddField(ParticleField* field);
    bool RemoveField(ParticleField* field);
    void RemoveAllFields();
    uint32_t       GetFieldCount() const { return m_fields.GetCount(); }
    ParticleField* GetFieldAt(uint32_t i) const { return m_fields[i]; }

    bool Save(File& file) const;
    bool Load(File& file);
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const;

    uint16_t GetStateFlags() const { return m_state.load(std::memory_order_acquire); }
    uint16_t GetCapacity() const { return m_capacity; }
    uint16_t GetLiveCount() const { return m_liveCount; }
    uint16_t GetWorkLiveCount() const { return m_workLiveCount; }
    const GFXParticle* GetParticles() const { return m_current; }
    GFXParticle*       GetParticles() { return m_current; }
    float GetElapsed() const { return m_elapsed; }
    float GetStartTime() const { return m_startTime; }
    float GetEmissionAccumulator() const { return m_accumulator; }
    const Vector3& GetBoundingMin() const { return m_boxMin; }
    const Vector3& GetBoundingMax() const { return m_boxMax; }

    // The placement and factors the sfx script package reads and writes.
    uint16_t   options;
    Vector3    translation;
    Quaternion rotation;
    float      generationRateFactor;
    float      uniformScale;
    float      lifeTimeFactor;
    float      initialSpeed; // units per second: 8 x the script's factor
    Vector3    killBoxMin;
    Vector3    killBoxMax;
    Vector3    customForce;

private:
    typedef Array<ParticleField*, kMemoryTagParticles> FieldList;

    void SetState(uint16_t bits) { m_state.fetch_or(bits, std::memory_order_acq_rel); }
    void ClearState(uint16_t bits) { m_state.fetch_and(uint16_t(~bits), std::memory_order_acq_rel); }
    bool StepRunsElsewhere() const;
    void WaitForStep() const;
    void Allocate();
    void FreeParticles();
    void ApplyFieldChanges();
    void Emit(float dt);
    void Spawn();
    void ApplyFields(GFXParticle& p, float dt, bool objectSpace) const;
    void UpdateBoundingBox(float weight);
    Vector3 ToWorld(const Vector3& v, bool isPoint) const;

    std::atomic<uint16_t> m_state;
    GFXParticleSystem*    m_system;
    GFXParticle*          m_store;
    GFXParticle*          m_current;
    GFXParticle*          m_work;
    uint16_t              m_capacity;
    uint16_t              m_liveCount;
    float                 m_accumulator;
    float                 m_startTime;
    float                 m_elapsed;
    float                 m_stepElapsed; // elapsed as the running step sees it
    Transform*            m_transform;
    Vector3               m_boxMin;
    Vector3               m_boxMax;
    uint16_t              m_workLiveCount;
    float                 m_pendingStepTime;
    FieldList             m_fields;
    FieldList             m_fieldsToAdd;
    FieldList             m_fieldsToRemove;
};
