/*
 * Simulates the particles of one emitter in two equal buffers: m_current holds the published
 * particles and m_work is the one a step changes. Update either runs Step itself or collects the
 * result of a step handed off through BeginHandOff, and copies the work buffer back in both cases.
 * The state bits say who may touch what: in progress reserves the work buffer, and finished lets
 * Update take it over. Inside a step, Emit calls Spawn for new particles, then one loop ages,
 * collides, moves and colours them all. Field changes made during a handed-off step are queued
 * until ApplyFieldChanges merges them.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include <cmath>
#include <unistd.h>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXEffectInstanceRecord.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"

namespace
{
const float kPi          = 3.14159265358979f;
const float kEpsilon     = 0.000001f;
const float kTinySquared = 1e-10f;
const float kKillBoxSize = 10000.0f;
const float kDefaultSpeed = 8.0f;
const float kBoxMargin   = 1.44f;
// Angles are 16-bit and wrap modulo this value, so 65535 itself folds to 0.
const uint32_t kFullTurn = 65535;

// Shared by all instances. Relaxed order is enough because no other data is published through this
// flag; Step reads it once per step.
std::atomic<bool> s_rotationEnabled(true);

void SleepOneMillisecond() { usleep(1000); }

// A towards b by e, one byte lane at a time, with integer arithmetic.
uint32_t MoveColor(uint32_t a, uint32_t b, float e)
{
    // The two ends return the exact key colour, which the truncated weight below would miss by a
    // little. Values of e outside 0 to 1 end here as well.
    if (e < kEpsilon) return a;
    if (e > 1.0f - kEpsilon) return b;
    // Signed arithmetic lets a lane fall as well as rise. With e = 0.5, w is 127: a lane going
    // from 0 to 255 gives 127, and one going from 255 to 0 gives 255 - 127 = 128.
    const int32_t w = int32_t(e * 255.0f);
    uint32_t result = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8)
    {
        const int32_t ca = int32_t((a >> shift) & 0xFF);
        const int32_t cb = int32_t((b >> shift) & 0xFF);
        result |= uint32_t(ca + (cb - ca) * w / 255) << shift;
    }
    return result;
}

// Multiplies lane by lane with 255 standing for one, so a lane of 255 keeps the other value and
// 128 by 128 gives 64. Alpha is a lane like the others and is scaled too.
uint32_t MultiplyColor(uint32_t color, uint32_t ambient)
{
    uint32_t result = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8)
    {
        uint32_t c = ((color >> shift) & 0xFF) * ((ambient >> shift) & 0xFF) / 255;
        result |= (c > 255 ? 255 : c) << shift;
    }
    return result;
}

// Removes from v its component along the unit normal n.
Vector3 Slide(const Vector3& v, const Vector3& n) { return v - n * Vector3::Dot(v, n); }

float Lerp(float a, float b, float e) { return a + e * (b - a); }
}

// No particle memory is taken here; the first Update that finds a system with a non-zero maximum
// count allocates it.
GFXParticleSystemInstance::GFXParticleSystemInstance()
    : options(0), translation(Vector3::Zero()), rotation(Quaternion::Identity()), generationRateFactor(1.0f), uniformScale(1.0f),
      lifeTimeFactor(1.0f), initialSpeed(kDefaultSpeed), killBoxMin(-kKillBoxSize, -kKillBoxSize, -kKillBoxSize),
      killBoxMax(kKillBoxSize, kKillBoxSize, kKillBoxSize), customForce(Vector3::Zero()), m_state(0), m_system(nullptr),
      m_store(nullptr), m_current(nullptr), m_work(nullptr), m_capacity(0), m_liveCount(0), m_accumulator(0.0f),
      m_startTime(0.0f), m_elapsed(0.0f), m_stepElapsed(0.0f), m_transform(nullptr), m_boxMin(Vector3::Zero()),
      m_boxMax(Vector3::Zero()), m_workLiveCount(0), m_pendingStepTime(0.0f)
{
}

GFXParticleSystemInstance::~GFXParticleSystemInstance()
{
    // Comes first because it waits for a running step, which still reads the system and the fields
    // released below. Queued field changes are then merged so that RemoveAllFields finds every
    // reference that was taken.
    FreeParticles();
    SetParticleSystem(nullptr);
    ApplyFieldChanges();
    RemoveAllFields();
    m_fields.RemoveAll(true);
    m_fieldsToAdd.RemoveAll(true);
    m_fieldsToRemove.RemoveAll(true);
}

// ---------------------------------------------------------------------------------------------
// Helpers shared with the tests

void GFXParticleSystemInstance::SetRotationEnabled(bool on) { s_rotationEnabled.store(on, std::memory_order_relaxed); }
bool GFXParticleSystemInstance::IsRotationEnabled() { return s_rotationEnabled.load(std::memory_order_relaxed); }

float GFXParticleSystemInstance::FastSin(float t)
{
    // A parabola through the zeros and peaks of the sine (4/pi and 4/pi^2), sharpened by the next
    // line. For pi/6, y is 2/3 - 1/9 = 0.5556 and the correction brings it to 0.5. It holds only
    // for t from -pi to pi, since nothing here wraps the input.
    const float y = 1.2732395f * t - 0.4052847f * t * std::fabs(t);
    return y + 0.225f * (y * std::fabs(y) - y);
}

float GFXParticleSystemInstance::FastCos(float t)
{
    // Uses cos(t) = sin(t + pi/2). One wrap is enough for inputs from -pi to pi: pi becomes 3pi/2,
    // then -pi/2, and gives -1.
    float shifted = t + kPi / 2.0f;
    if (shifted > kPi) shifted -= 2.0f * kPi;
    return FastSin(shifted);
}

float GFXParticleSystemInstance::RandomRange(float lo, float hi)
{
    // An empty range returns its bound without drawing a random number, which is the usual case
    // for a randomness of 0.
    if (std::fabs(hi - lo) < kEpsilon) return lo;
    return lo + Random::Uniform() * (hi - lo);
}

// ---------------------------------------------------------------------------------------------
// State

void GFXParticleSystemInstance::SetParticleSystem(GFXParticleSystem* system)
{
    if (system == m_system) return;
    WaitForStep(); // a step on the updater thread reads the system it started with
    // The new reference is taken before the old one is dropped. The particle buffers are left
    // alone here; Update rebuilds them if the maximum count differs.
    if (system) system->AddRef();
    if (m_system) m_system->Release();
    m_system = system;
    // A system that does not start by itself leaves the instance as Stop would, waiting for Start.
    // A system with the flag does not lift a pause that is already set.
    if (system && !system->HasFlag(GFXParticleSystem::kFlagStartAutomatically))
    {
        m_liveCount = 0;
        SetState(kStatePaused | kStateRestartPending);
    }
}

// After Stop the restart bit is still set, so the next Update resets the clock and the burst
// before anything is emitted.
void GFXParticleSystemInstance::Start() { ClearState(kStatePaused); }
// Holds back emission only. Update keeps stepping until the last live particle has died, and
// m_elapsed goes on counting meanwhile.
void GFXParticleSystemInstance::Pause() { SetState(kStatePaused); }

void GFXParticleSystemInstance::Stop()
{
    // Does not wait for a running step: the restart bit makes the next Update call Reset, which
    // waits and discards that step's result.
    m_liveCount = 0;
    SetState(kStatePaused | kStateRestartPending);
}

// True from the moment the work buffer is reserved until Step or DropHandOff marks it finished. A
// result that is finished but not yet collected no longer counts as running.
bool GFXParticleSystemInstance::StepRunsElsewhere() const
{
    const uint16_t state = GetStateFlags();
    return (state & kStateStepInProgress) && !(state & kStateStepFinished);
}

// Polls until the finished bit appears, so a thread that still has to run or drop the step itself
// must not call this.
void GFXParticleSystemInstance::WaitForStep() const
{
    while (StepRunsElsewhere()) SleepOneMillisecond();
}

void GFXParticleSystemInstance::Allocate()
{
    const uint16_t n = m_system ? m_system->GetMaxParticleCount() : 0;
    if (n == 0) return;
    // One block serves both buffers: with a maximum of 128 it holds 256 particles, and m_work
    // starts at the 129th.
    m_store = static_cast<GFXParticle*>(Memory::Alloc(uint32_t(n) * 2 * sizeof(GFXParticle), kMemoryTagParticles, __FILE__, __LINE__));
    if (!m_store) return; // the allocator has reported it; tried again next frame
    m_current  = m_store;
    m_work     = m_store + n;
    m_capacity = n;
}

void GFXParticleSystemInstance::FreeParticles()
{
    // The step writes into this block, so it must have ended before the memory goes.
    WaitForStep();
    // The size is worked out from m_capacity, which therefore has to keep the allocated count
    // until this call.
    if (m_store) Memory::Free(m_store, uint32_t(m_capacity) * 2 * sizeof(GFXParticle));
    m_store = m_current = m_work = nullptr;
    m_capacity = m_liveCount = m_workLiveCount = 0;
    // A finished result that was never collected is gone with the buffers, so its bits must not
    // make Update copy from them.
    ClearState(kStateStepInProgress | kStateStepFinished);
}

void GFXParticleSystemInstance::Reset()
{
    WaitForStep();
    m_accumulator = 0.0f;
    m_elapsed     = 0.0f;
    m_startTime   = m_system ? m_system->GetStartDelay() : 0.0f;
    // Without a delay or a burst, a random start within the first second keeps identical
    // emitters out of step.
    if (m_system && m_system->GetStartDelay() + float(m_system->GetInitialBurst()) / 255.0f <= 0.0f) m_startTime += RandomRange(0.0f, 1.0f);
    // The work count is cleared too, because a finished hand-off keeps its bits through a reset.
    // The next Update then collects zero particles instead of bringing the old ones back.
    m_liveCount = m_workLiveCount = 0;
    m_pendingStepTime = 0.0f;
    ClearState(kStateRestartPending | kStateBurstDone);
}

// ---------------------------------------------------------------------------------------------
// Update

bool GFXParticleSystemInstance::Update(float dt, Scene* scene)
{
    if (!m_system)
    {
        FreeParticles();
        return m_liveCount != 0;
    }
    // A changed maximum count drops all live particles and starts over. Without a buffer this
    // branch is taken on each call, which is how a failed allocation gets its retry. No step runs
    // in this frame.
    if (m_system->GetMaxParticleCount() != m_capacity || !m_store)
    {
        FreeParticles();
        Allocate();
        if (m_store) Reset();
        return m_liveCount != 0;
    }
    // Handled before a finished step is collected, so particles from before the restart are not
    // published.
    if (GetStateFlags() & kStateRestartPending)
    {
        Reset();
        return false;
    }
    const uint16_t handed = kStateStepInProgress | kStateStepFinished;
    if ((GetStateFlags() & handed) == handed)
    {
        // Taken before the count changes. If there was nothing to enclose before, weight 1 makes
        // the box jump to the new particles instead of creeping there from the emitter.
        const bool wasEmpty = m_liveCount == 0;
        Memory::Copy(m_current, m_work, uint32_t(m_workLiveCount) * sizeof(GFXParticle));
        m_liveCount = m_workLiveCount;
        UpdateBoundingBox(wasEmpty ? 1.0f : dt);
        ClearState(handed);
    }
    // Time is added even while a step runs elsewhere, so the next step covers all frames that
    // passed in between.
    m_pendingStepTime += dt;
    m_elapsed += dt;
    // The step still owns m_work and the field list; the last published particles stay in use.
    if (GetStateFlags() & kStateStepInProgress) return m_liveCount != 0;

    ApplyFieldChanges();
    if ((GetStateFlags() & kStatePaused) && m_liveCount == 0)
    {
        // Otherwise the idle time would pile up and the first step after Start would get one huge
        // dt.
        m_pendingStepTime = 0.0f;
        return false;
    }
    Memory::Copy(m_work, m_current, uint32_t(m_liveCount) * sizeof(GFXParticle));
    m_workLiveCount = m_liveCount;
    // Step compares emission times with this snapshot, since m_elapsed can move on in Update while
    // a handed-off step runs.
    m_stepElapsed   = m_elapsed;
    SetState(kStateStepInProgress);
    Step(m_pendingStepTime, scene);
    m_pendingStepTime = 0.0f;
    Memory::Copy(m_current, m_work, uint32_t(m_workLiveCount) * sizeof(GFXParticle));
    m_liveCount = m_workLiveCount;
    UpdateBoundingBox(dt);
    // Step has just set the finished bit; both must go, or the next Update would take this result
    // for a hand-off and collect it again.
    ClearState(kStateStepInProgress | kStateStepFinished);
    return m_liveCount != 0;
}

bool GFXParticleSystemInstance::BeginHandOff()
{
    // The in-progress bit stays set until Update collects the result, so a second hand-off is
    // refused until then, as is one before a pending Reset.
    if (!m_store || (GetStateFlags() & (kStateStepInProgress | kStateRestartPending))) return false;
    ApplyFieldChanges();
    Memory::Copy(m_work, m_current, uint32_t(m_liveCount) * sizeof(GFXParticle));
    m_workLiveCount = m_liveCount;
    m_stepElapsed   = m_elapsed;
    // Set last, when the snapshot is complete. From here on Update leaves the work buffer alone
    // and field changes are queued.
    SetState(kStateStepInProgress);
    return true;
}

void GFXParticleSystemInstance::DropHandOff()
{
    // Ends a hand-off without a step. The work buffer still holds the plain copy, so Update
    // collects the same particles and waiting callers are released.
    if (GetStateFlags() & kStateStepInProgress) SetState(kStateStepFinished);
}

// Hands over the accumulated time and zeroes it, so that no frame is simulated twice.
float GFXParticleSystemInstance::TakePendingStepTime()
{
    const float t     = m_pendingStepTime;
    m_pendingStepTime = 0.0f;
    return t;
}

// ---------------------------------------------------------------------------------------------
// The step

void GFXParticleSystemInstance::Step(float dt, Scene* scene)
{
    const GFXParticleSystem& system = *m_system;
    const uint16_t           state  = GetStateFlags();
    if (!(state & kStatePaused) && m_stepElapsed > m_startTime)
    {
        // With a start time of 2 and a duration of 1, emission runs while the elapsed time is
        // above 2 and below 3.
        const bool ended = system.HasFlag(GFXParticleSystem::kFlagLimitedEmission) &&
                           m_stepElapsed >= m_startTime + system.GetEmissionDuration();
        // Runs before the loop, so new particles are aged, moved and given their scaled size
        // within the same step.
        if (!ended) Emit(dt);
    }

    // The clamp keeps a long step from removing more than the whole velocity: further down h is
    // multiplied by age / life, which is at most 1. A negative damping speeds particles up.
    float h = dt * (float(system.GetSpeedDamping()) / 127.0f) * 16.0f;
    h       = h < -1.0f ? -1.0f : (h > 1.0f ? 1.0f : h);
    // Ages count in eighths of a second, like the life byte: a life of 16 lasts 2 seconds, or 4
    // with a lifeTimeFactor of 2.
    const float a = dt * 8.0f / lifeTimeFactor;
    // Angle units per unit of spin for this step. With the speed byte at 255 and a spin of 127 the
    // factors cancel to 65535 * dt, one full turn per second.
    const float r = IsRotationEnabled() ? float(uint16_t(float(system.GetRotationSpeed()) / 255.0f * 65535.0f)) / 127.0f * dt : 0.0f;
    const float k1 = float(system.GetFirstKey()) / 255.0f;
    const float k2 = float(system.GetSecondKey()) / 255.0f;
    uint32_t    colors[4];
    float       sizes[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        colors[i] = system.GetColor(i);
        // The ambient colour goes into local copies, worked out once per step, so the shared
        // system keeps its own colours.
        if (scene && system.HasFlag(GFXParticleSystem::kFlagAmbientColors)) colors[i] = MultiplyColor(colors[i], scene->GetAmbientColor());
        sizes[i] = system.GetSize(i);
    }
    const float m = uniformScale * system.GetSizeScale();

    Terrain* terrain = scene && system.HasFlag(GFXParticleSystem::kFlagTerrainCollisions) ? scene->GetTerrain() : nullptr;
    SceneDynamicsManager* dynamics = nullptr;
    if (scene && system.HasFlag(GFXParticleSystem::kFlagColliderCollisions) && scene->HasColliders())
        dynamics = scene->GetDynamicsManager();
    // Held across the whole loop instead of per particle. The loop must have no return, or the
    // unlock after it would be skipped.
    if (dynamics) dynamics->GetMutex().Lock();
    // Without a transform there is nothing to convert, so positions are used as they are even if
    // the flag is set.
    const bool objectSpace = system.HasFlag(GFXParticleSystem::kFlagObjectSpace) && m_transform;
    const bool dieOnHit    = system.HasFlag(GFXParticleSystem::kFlagDieOnCollision);
    const bool killBox     = (options & kOptionKillBox) != 0;
    const bool force       = (options & kOptionCustomForce) != 0;
    const bool fields      = !m_fields.IsEmpty();

    uint32_t i = 0;
    // The index moves on only at the end of the body, because a removal puts an unprocessed
    // particle into the same slot.
    while (i < m_workLiveCount)
    {
        GFXParticle& p    = m_work[i];
        bool         dies = false;
        p.age += a;
        if (p.age > float(p.life)) dies = true;
        // Compares the position as stored, so for object-space particles the box is in local
        // coordinates.
        if (!dies && killBox &&
            (p.position.x < killBoxMin.x || p.position.y < killBoxMin.y || p.position.z < killBoxMin.z ||
             p.position.x > killBoxMax.x || p.position.y > killBoxMax.y || p.position.z > killBoxMax.z))
            dies = true;
        if (!dies && dynamics)
        {
            // Tests the path this step is about to cover, before the particle moves, so that a
            // fast one does not jump over a thin collider.
            Vector3 origin = p.position;
            Vector3 s      = p.velocity * dt;
            if (objectSpace)
            {
                origin = ToWorld(origin, true);
                s      = ToWorld(s, false);
            }
            const float length = s.GetLength();
            Vector3     normal;
            // The length check also guards the division for a particle at rest.
            if (length > kEpsilon && dynamics->IntersectColliders(origin, s * (1.0f / length), length, normal))
            {
                if (dieOnHit) dies = true;
                else p.velocity = Slide(p.velocity, normal);
            }
        }
        if (dies)
        {
            // If this already is the last particle it is copied onto itself, and the lowered count
            // ends the loop.
            p = m_work[--m_workLiveCount]; // the last particle takes the slot and is processed next
            continue;
        }
        // Uses the velocity from before gravity, damping and fields, which is the one the collider
        // test has just checked or corrected.
        p.position += p.velocity * dt;
        // Positive gravity pulls down the y axis: a byte of 64 changes the velocity by -2 per
        // second.
        if (p.gravity != 0) p.velocity.y += dt * float(p.gravity) * (-1.0f / 32.0f);
        if (std::fabs(h) > kEpsilon)
        {
            // Damping grows with age, from nothing at birth to the full h at the end of life. With
            // h = 0.8, a particle halfway through its life loses 40% of its velocity.
            const float f = h * p.age / float(p.life);
            p.velocity -= p.velocity * f;
        }

        const float L = float(p.life), t = p.age;
        float       e, size;
        // The keys split the life into three spans. With keys at 1/3 and 2/3 and a life of 24, the
        // borders are 8 and 16, so age 12 lies halfway between key colours 1 and 2. A first key of
        // 0 skips this branch and with it a division by zero; a second key below the first skips
        // the middle span.
        if (t < k1 * L)
        {
            e       = t / (k1 * L);
            p.color = MoveColor(colors[0], colors[1], e);
            size    = Lerp(sizes[0], sizes[1], e);
        }
        else if (t < k2 * L)
        {
            e       = (t - k1 * L) / (k2 * L - k1 * L + kEpsilon);
            p.color = MoveColor(colors[1], colors[2], e);
            size    = Lerp(sizes[1], sizes[2], e);
        }
        else
        {
            e       = (t - k2 * L) / (L - k2 * L + kEpsilon);
            p.color = MoveColor(colors[2], colors[3], e);
            size    = Lerp(sizes[2], sizes[3], e);
        }
        // Computed afresh from the curve in each step, so nothing accumulates; sizeFactor is the
        // particle's own share, with 255 as full size.
        p.size = size * m * float(p.sizeFactor) / 255.0f;

        if (r != 0.0f)
        {
            uint32_t d = uint32_t(r * std::fabs(float(p.spin)));
            // Short frames would truncate a slow turn to 0 and stop it altogether, so at least one
            // unit is turned.
            if (d < 1) d = 1;
            d %= kFullTurn;
            // Turning back adds the full turn first to stay unsigned: angle 100 less 300 gives
            // 65335.
            p.angle = p.spin > 0 ? uint16_t((p.angle + d) % kFullTurn) : uint16_t((p.angle + kFullTurn - d) % kFullTurn);
        }
        if (force) p.velocity += customForce * (dt * float(p.forceFactor) / 255.0f);
        if (fields) ApplyFields(p, dt, objectSpace);

        if (terrain)
        {
            Vector3 position = objectSpace ? ToWorld(p.position, true) : p.position;
            float   height;
            Vector3 normal;
            // Checked after the move, in world space, where the height and the normal apply.
            if (terrain->GetHeightAndNormal(position.x, position.z, height, normal) && position.y < height)
            {
                if (dieOnHit)
                {
                    p = m_work[--m_workLiveCount];
                    continue;
                }
                position.y = height;
                if (objectSpace)
                {
                    // The velocity has to be in world space to slide along the world normal.
                    // Position and velocity then go back separately, the position as a point and
                    // the velocity as a direction.
                    Vector3 velocity = Slide(ToWorld(p.velocity, false), normal);
                    m_transform->GlobalToLocal(position, true, true, true, true);
                    m_transform->GlobalToLocal(velocity, false, true, true, true);
                    p.position = position;
                    p.velocity = velocity;
                }
                else
                {
                    p.position = position;
                    p.velocity = Slide(p.velocity, normal);
                }
            }
        }
        ++i;
    }
    if (dynamics) dynamics->GetMutex().Unlock();
    // Must stay the last action: once this bit is visible, Update may copy the work buffer.
    SetState(kStateStepFinished);
}

void GFXParticleSystemInstance::Emit(float dt)
{
    const GFXParticleSystem& system = *m_system;
    // Happens once after each Reset. With a capacity of 128 and a burst byte of 128, 128 * 128 /
    // 255 gives 64 particles, cut to the free room.
    if (!(GetStateFlags() & kStateBurstDone))
    {
        uint32_t burst = uint32_t(m_capacity) * system.GetInitialBurst() / 255;
        const uint32_t room = uint32_t(m_capacity) - m_workLiveCount;
        if (burst > room) burst = room;
        for (uint32_t n = 0; n < burst; ++n) Spawn();
        SetState(kStateBurstDone);
    }
    // The threshold also keeps a rate of zero out of the division below.
    const float g = generationRateFactor * float(system.GetEmissionRate()) / 255.0f;
    if (m_workLiveCount < m_capacity && g > kEpsilon)
    {
        // Seconds between two births: a maximum of 128 at full rate and factor 1 gives 1/128.
        const float interval = 1.0f / (float(system.GetMaxParticleCount()) * g);
        // Pays out whole intervals and keeps the rest for later. While the buffer is full the time
        // keeps adding up, so slots that come free are refilled quickly.
        while (m_accumulator > interval && m_workLiveCount < m_capacity)
        {
            Spawn();
            m_accumulator -= interval;
        }
    }
    // Added after the loop, so the time of this step produces particles in the next one.
    m_accumulator += dt;
}

// Fills the first free slot of the work buffer; the caller must have checked that one exists. The
// shape gives a position and a direction in emitter space, which are then turned by the emitter's
// rotation and, for world-space systems, carried into the world.
void GFXParticleSystemInstance::Spawn()
{
    const GFXParticleSystem& system = *m_system;
    const Vector3&           T      = translation;
    const float              p0     = system.GetShapeParameter(0);
    const float              p1     = system.GetShapeParameter(1);
    Vector3                  position = T;
    Vector3                  direction;
    switch (system.GetShape())
    {
    case GFXParticleSystem::kShapeCone:
    {
        // The first parameter is the largest angle away from the -z axis; an angle of 0 shoots
        // straight along it.
        const float c  = p0 * Random::Uniform();
        const float az = RandomRange(-kPi, kPi);
        const float sc = FastSin(c);
        direction      = Vector3(sc * FastSin(az), sc * FastCos(az), -FastCos(c));
        break;
    }
    case GFXParticleSystem::kShapeDisc:
    case GFXParticleSystem::kShapeRing:
    {
        // A disc draws its radius between 0 and p1, while a ring uses p1 itself. The tilt p0 bends
        // the direction away from -z: at -pi/2 the sine is -1 and the cosine 0, so particles head
        // for the centre.
        const float R  = system.GetShape() == GFXParticleSystem::kShapeDisc ? p1 * Random::Uniform() : p1;
        const float az = RandomRange(-kPi, kPi);
        const float ca = FastCos(az), sa = FastSin(az), s0 = FastSin(p0);
        position       = T + Vector3(R * ca, R * sa, 0.0f);
        direction      = Vector3(ca * s0, sa * s0, -FastCos(p0));
        break;
    }
    case GFXParticleSystem::kShapeSphere:
    {
        const float az = RandomRange(-kPi, kPi);
        const float b  = RandomRange(-kPi, kPi);
        const float cb = FastCos(b);
        position       = T + Vector3(FastCos(az) * cb, FastSin(az) * cb, FastSin(b)) * p1;
        direction      = position * p0;
        break;
    }
    case GFXParticleSystem::kShapeLine:
        // Spreads births along x, up to p1 on either side; p0 tilts the common direction from -z
        // towards y.
        position  = T + Vector3(RandomRange(-p1, p1), 0.0f, 0.0f);
        direction = Vector3(0.0f, FastSin(p0), -FastCos(p0));
        break;
    default: // the point, and shapes this engine does not know
    {
        const float x = RandomRange(-1.0f, 1.0f);
        const float y = RandomRange(-1.0f, 1.0f);
        const float z = RandomRange(-1.0f, 1.0f);
        direction     = Vector3(x, y, z);
        break;
    }
    }

    GFXParticle& p = m_work[m_workLiveCount];
    p.age          = 0.0f;
    // Randomness only shortens. A life of 128 with randomness 128 ends up between 63 and 128,
    // about 8 to 16 seconds.
    p.life         = uint8_t(float(system.GetLifeTime()) * (1.0f - RandomRange(0.0f, float(system.GetLifeTimeRandomness()) / 255.0f)));
    p.gravity      = int8_t(float(system.GetGravity()) * (1.0f - RandomRange(0.0f, float(system.GetGravityRandomness()) / 255.0f)));
    const float speed = initialSpeed * system.GetInitialSpeedScale() * (float(system.GetInitialSpeed()) / 255.0f) *
                        (1.0f - RandomRange(0.0f, float(system.GetInitialSpeedRandomness()) / 255.0f));
    const float squared = direction.GetSquaredLength();
    // Dividing by the length makes the speed independent of how long the shape's direction came
    // out. A direction close to zero gives a resting particle instead of a division by zero.
    p.velocity          = squared > kTinySquared ? direction * (speed / std::sqrt(squared)) : Vector3::Zero();
    p.sizeFactor        = system.GetSizeRandomness() == 0
                              ? 255
                              : uint8_t(255.0f * (1.0f - RandomRange(0.0f, float(system.GetSizeRandomness()) / 255.0f)));
    p.size  = float(p.sizeFactor) * system.GetSize(0) / 255.0f;
    p.color = system.GetColor(0);
    if (float(system.GetRotationSpeed()) / 255.0f > kEpsilon)
    {
        p.angle = uint16_t(RandomRange(0.0f, 65535.0f));
        const float spinScale = 127.0f * (1.0f - RandomRange(0.0f, float(system.GetSpinRandomness()) / 255.0f));
        const float s         = RandomRange(-1.0f, 1.0f);
        // The random number decides only the sense of rotation; the amount comes from spinScale.
        p.spin                = int8_t(spinScale * (s > 0.0f ? 1.0f : (s < 0.0f ? -1.0f : 0.0f)));
    }
    else
    {
        p.angle = 0;
        p.spin  = 0;
    }
    // Fixed at birth: particles born while the option is off carry 0 and stay unaffected if it is
    // switched on later.
    if (options & kOptionCustomForce)
        p.forceFactor = system.GetCustomForceRandomness() == 0
                            ? 255
                            : uint8_t(255.0f * (1.0f - RandomRange(0.0f, float(system.GetCustomForceRandomness()) / 255.0f)));
    else
        p.forceFactor = 0;
    p.spare = 0;

    // Skips the matrix in the common case. A quaternion with w = -1 describes the same rotation as
    // one with w = 1.
    const bool identity = rotation.x == 0.0f && rotation.y == 0.0f && rotation.z == 0.0f && (rotation.w == 1.0f || rotation.w == -1.0f);
    if (!identity)
    {
        Matrix44 turn;
        turn.SetTranslationRotation(Vector3::Zero(), rotation);
        // Turns the offset about the emitter's own position; turning the whole position would
        // swing the emitter around the origin.
        position   = T + turn.TransformVector(position - T);
        p.velocity = turn.TransformVector(p.velocity);
    }
    // World-space particles are converted once, at birth, so later movement of the emitter does
    // not drag them along. Object-space ones stay local and follow the transform.
    if (!system.HasFlag(GFXParticleSystem::kFlagObjectSpace) && m_transform)
    {
        position   = ToWorld(position, true);
        p.velocity = ToWorld(p.velocity, false);
    }
    p.position = position;
    ++m_workLiveCount;
}

// Adds the pull of each enabled field to the particle's velocity. Field data is taken in the same
// space as the particle, local or global, so no conversion is needed per particle.
void GFXParticleSystemInstance::ApplyFields(GFXParticle& p, float dt, bool objectSpace) const
{
    for (uint32_t f = 0; f < m_fields.GetCount(); ++f)
    {
        const ParticleField* field = m_fields[f];
        if (!field->IsEnabled()) continue;
        const float S = field->GetStrength();
        if (field->GetKind() == ParticleField::kKindAttractor)
        {
            const ParticleAttractorField* attractor = static_cast<const ParticleAttractorField*>(field);
            if (attractor->GetShapeType() != ParticleAttractorField::kShapeTypePoint) continue;
            const Vector3 q = objectSpace ? attractor->GetLocalPoint(0) : attractor->GetGlobalPoint(0);
            const Vector3 d = q - p.position;
            // The offset is not normalised, so the pull is strongest at distance 1 (factor 1/2)
            // and fades both ways, to 3/10 at distance 3. The added 1 avoids a division by zero at
            // the centre.
            p.velocity += d * (dt * S / (d.GetSquaredLength() + 1.0f));
        }
        else if (field->GetKind() == ParticleField::kKindVortex)
        {
            const ParticleVortexField* vortex = static_cast<const ParticleVortexField*>(field);
            const Vector3 c = objectSpace ? vortex->localPosition : vortex->globalPosition;
            const Vector3 u = objectSpace ? vortex->localAxis : vortex->globalAxis;
            const Vector3 d = p.position - c;
            // Points from the particle straight to the axis, which must have unit length for the
            // projection to be right.
            const Vector3 r = -(d - u * Vector3::Dot(d, u));
            const float   r2 = r.GetSquaredLength();
            // On the axis itself there is no direction to turn in, so the orbital part becomes
            // zero.
            const Vector3 rHat = r2 > kTinySquared ? r * (1.0f / std::sqrt(r2)) : Vector3::Zero();
            const float   D  = d.GetSquaredLength();
            // Each effect fades with the squared distance from the centre: with a damping of 0.5
            // and D = 2 it is halved.
            const float   O  = vortex->orbitalSpeed / (1.0f + D * vortex->orbitalSpeedDamping);
            const float   P  = vortex->radialPull / (1.0f + D * vortex->radialPullDamping);
            const float   A  = vortex->axialDrop / (1.0f + D * vortex->axialDropDamping);
            // The radial pull is multiplied by the orbital term as well, so an orbital speed of 0
            // switches off both and leaves only the drop along the axis.
            p.velocity += ((Vector3::Cross(u, rHat) + r * P) * O + u * A) * (dt * S / (r2 + 1.0f));
        }
    }
}

Vector3 GFXParticleSystemInstance::ToWorld(const Vector3& v, bool isPoint) const
{
    // Without a transform the value comes back unchanged. Directions pass isPoint as false so that
    // they are not treated as positions.
    Vector3 out = v;
    if (m_transform) m_transform->LocalToGlobal(out, isPoint, true, true, true);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Bounding box

void GFXParticleSystemInstance::UpdateBoundingBox(float weight)
{
    if (m_liveCount == 0 || !m_system)
    {
        // With nothing to enclose, the box shrinks to a point at the emitter.
        m_boxMin = m_boxMax = ToWorld(translation, true);
        return;
    }
    const bool objectSpace = m_system->HasFlag(GFXParticleSystem::kFlagObjectSpace) && m_transform;
    Vector3    first       = objectSpace ? ToWorld(m_current[0].position, true) : m_current[0].position;
    Vector3    lo = first, hi = first;
    for (uint32_t n = 0; n < kBoundingSampleCount; ++n)
    {
        // Looks at a fixed number of random particles instead of all, which bounds the cost but
        // can miss outliers; the slow shrinking below evens that out.
        const uint32_t index = GetSampleIndex(m_liveCount, Random::Uniform());
        const Vector3  p     = objectSpace ? ToWorld(m_current[index].position, true) : m_current[index].position;
        lo = Vector3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
        hi = Vector3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
    }
    float largest = m_system->GetSize(0);
    for (uint32_t k = 1; k < 4; ++k) largest = std::fmax(largest, m_system->GetSize(k));
    const float   g = m_system->GetSizeScale() * kBoxMargin * uniformScale * largest;
    const Vector3 margin(g, g, g);
    lo -= margin;
    hi += margin;
    // Walks x, y and z as an array, which relies on the three floats lying next to each other in
    // Vector3.
    float* oldMin = &m_boxMin.x;
    float* oldMax = &m_boxMax.x;
    const float* newMin = &lo.x;
    const float* newMax = &hi.x;
    for (uint32_t axis = 0; axis < 3; ++axis)
    {
        // Grows at once but shrinks by the weight only: an old minimum of -10 and a new one of -8
        // with weight 0.1 give -9.8. Weight 1 takes over the new box.
        oldMin[axis] = newMin[axis] < oldMin[axis] ? newMin[axis] : oldMin[axis] + weight * (newMin[axis] - oldMin[axis]);
        oldMax[axis] = newMax[axis] > oldMax[axis] ? newMax[axis] : oldMax[axis] + weight * (newMax[axis] - oldMax[axis]);
    }
}

// ---------------------------------------------------------------------------------------------
// Fields

bool GFXParticleSystemInstance::AddField(ParticleField* field)
{
    if (!field) return false;
    // The running step iterates m_fields, so the list must not change under it; the change is
    // queued instead.
    if (StepRunsElsewhere())
    {
        const uint32_t queued = m_fieldsToRemove.Find(field);
        if (queued != FieldList::kInvalidIndex)
        {
            m_fieldsToRemove.RemoveAt(queued); // it stays in the list
            return true;
        }
        if (m_fieldsToAdd.Add(field) == FieldList::kInvalidIndex) return false;
        // The queue owns a reference of its own, so the field outlives the wait even if the caller
        // lets go.
        field->AddRef();
        return true;
    }
    if (m_fields.Find(field) != FieldList::kInvalidIndex) return false;
    if (m_fields.Add(field) == FieldList::kInvalidIndex) return false;
    field->AddRef();
    return true;
}

bool GFXParticleSystemInstance::RemoveField(ParticleField* field)
{
    if (!field) return false;
    if (StepRunsElsewhere())
    {
        const uint32_t queued = m_fieldsToAdd.Find(field);
        if (queued != FieldList::kInvalidIndex)
        {
            m_fieldsToAdd.RemoveAt(queued);
            // Gives back the reference that AddField took for the queue.
            field->Release();
            return true;
        }
        // Takes no reference, since the list keeps its own until the removal is applied. A field
        // that is not in the list is simply passed over then.
        return m_fieldsToRemove.Add(field) != FieldList::kInvalidIndex;
    }
    const uint32_t index = m_fields.Find(field);
    if (index == FieldList::kInvalidIndex) return false;
    m_fields.RemoveAt(index);
    field->Release();
    return true;
}

// Needs that no step runs elsewhere: RemoveField would then only queue the removal and the list
// would not get empty.
void GFXParticleSystemInstance::RemoveAllFields()
{
    while (!m_fields.IsEmpty()) RemoveField(m_fields[m_fields.GetCount() - 1]);
}

void GFXParticleSystemInstance::ApplyFieldChanges()
{
    for (uint32_t i = 0; i < m_fieldsToAdd.GetCount(); ++i)
    {
        ParticleField* field = m_fieldsToAdd[i];
        // On success the queued reference passes to m_fields, so there is no AddRef here.
        if (m_fields.Find(field) != FieldList::kInvalidIndex || m_fields.Add(field) == FieldList::kInvalidIndex)
            field->Release(); // held already: the queued reference is one too many
    }
    for (uint32_t i = 0; i < m_fieldsToRemove.GetCount(); ++i)
    {
        const uint32_t index = m_fields.Find(m_fieldsToRemove[i]);
        if (index == FieldList::kInvalidIndex) continue;
        ParticleField* field = m_fields[index];
        m_fields.RemoveAt(index);
        field->Release();
    }
    m_fieldsToAdd.RemoveAll(false);
    m_fieldsToRemove.RemoveAll(false);
}

// ---------------------------------------------------------------------------------------------
// Record and dependencies

bool GFXParticleSystemInstance::Save(File& file) const
{
    // Without a system nothing is written and the caller learns it from the result.
    if (!m_system) return false;
    WriteEffectInstanceHead(file, kRecordVersion, *m_system);
    file.WriteFloat(translation.x).WriteFloat(translation.y).WriteFloat(translation.z);
    file.WriteFloat(rotation.x).WriteFloat(rotation.y).WriteFloat(rotation.z).WriteFloat(rotation.w);
    return file.EndWriteSection();
}

bool GFXParticleSystemInstance::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    // Attaching through SetParticleSystem keeps the reference count right and applies the pause
    // for systems that do not start by themselves.
    const bool attached = ReadEffectInstanceHead<GFXParticleSystem>(file, kResourceTypeParticle, [this](GFXParticleSystem* effect) { SetParticleSystem(effect); });
    // Read even if no system could be attached, so the placement is restored either way and only
    // the result reports the failure.
    file.ReadFloat(translation.x).ReadFloat(translation.y).ReadFloat(translation.z);
    file.ReadFloat(rotation.x).ReadFloat(rotation.y).ReadFloat(rotation.z).ReadFloat(rotation.w);
    file.EndReadSection();
    return attached;
}

bool GFXParticleSystemInstance::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    return m_system && list.AddReferenced(kindFilter, kResourceTypeParticle, *m_system, modifiedOnly);
}
