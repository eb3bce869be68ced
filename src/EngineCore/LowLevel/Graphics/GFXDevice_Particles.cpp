// Particle drawing: the live particles of an instance become quads of two triangles, written
// into one of two device rings (plain quads, or quads with per-particle texture frames) and
// drawn with one call per instance between BeginParticles and EndParticles.
//
// The particle array is read without a lock: the updater thread leaves it alone meanwhile.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
// Builds billboard geometry on the CPU and submits it instance by instance. BeginParticles binds
// the program pair, plain or depth-reading, and sets the states shared by the batch; DrawParticles
// then sets what differs per instance (texture, blend destination, softness), fills the locked
// part of a ring and draws it; EndParticles unbinds the buffers and clears the flags. The choice
// of depth-reading programs travels from the first call to the draws in m_softParticles. The
// position in each ring is kept in a first/end range that moves forward from call to call until
// the ring has to restart.
typedef GFXDeviceContext C;

constexpr uint32_t kParticleVertices   = 4096;
constexpr uint32_t kVerticesPerQuad    = 6;
constexpr uint32_t kParticleMode       = 2;
constexpr ProgramKey kVertexProgram     = 5;
constexpr ProgramKey kFragmentProgram   = 65;
constexpr ProgramKey kSoftVertexProgram = 6;
constexpr ProgramKey kSoftFragmentProgram = 45;
// Fragment constants: uFPCustom0 and uFPCustom4 are uniforms 5 and 9.
constexpr uint8_t  kUniformCustom0 = 5;
constexpr uint8_t  kUniformCustom4 = 9;
constexpr uint8_t  kDiscardLock    = 1;
constexpr uint8_t  kRangeLock      = 2;
constexpr float    kFullFade       = 0.999999f;
constexpr float    kMinSoftness    = 0.001f;
// Compared with the squared length, so the limit on the speed itself is 0.00001.
constexpr float    kMinSquaredSpeed = 1e-10f;
constexpr float    kTwoPi          = 6.28318530717959f;
// Particle ages are kept in eighths of a second.
constexpr float    kAgeUnitsPerSecond = 8.0f;

// Copies bytes instead of storing floats, so the component offset need not be aligned for float
// access.
void WriteVector(uint8_t* vertex, int8_t offset, const Vector3& v)
{
    const float values[3] = {v.x, v.y, v.z};
    std::memcpy(vertex + offset, values, sizeof(values));
}

Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

Vector3 Combine(const Vector3& p, float r, const Vector3& R, float u, const Vector3& U)
{
    return Vector3(p.x + r * R.x + u * U.x, p.y + r * R.y + u * U.y, p.z + r * R.z + u * U.z);
}
}

// Scales and cuts off the fraction: 255 at factor 0.5 gives 127. The range is tested before the
// conversion because a float outside 0 to 255 has no defined uint8_t value; the negated test also
// sends NaN to 0.
uint8_t GFXDevice::ScaleColorByte(uint8_t value, float factor)
{
    const float scaled = float(value) * factor;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return uint8_t(scaled);
}

// Must succeed before DrawParticles is called. m_softParticles is cleared first and set only once
// the depth-reading pair is bound, and the dynamic mode is switched on as the last step, so a
// false return leaves both off. The blend destination is left to DrawParticles, which picks it per
// instance.
bool GFXDevice::BeginParticles(GFXTexture* depthTexture, float nearDistance, float farDistance, bool lowResolution)
{
    C* context = C::GetCurrent();
    if (!context) return false;
    // Inside a scene only the device drew since its start: what the library holds stays known.
    context->ResetState(!m_inScene);
    SetIndexBuffer(nullptr);
    SetTangentBuffer(nullptr);
    UpdateViewport(1.0f);
    UpdateProgramConstants();
    RestoreUnlitPassStates();

    context->SetStateValue(C::kStateBlendEnable, 1);
    context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
    context->SetStateValue(C::kStateDepthTest, lowResolution ? 0 : 1);
    m_softParticles          = 0;
    m_lowResolutionParticles = lowResolution ? 1 : 0;

    const bool soft = depthTexture != nullptr;
    if (!BindSpecialProgram(soft ? kSoftVertexProgram : kVertexProgram, soft ? kSoftFragmentProgram : kFragmentProgram))
        return false;
    if (soft)
    {
        BindTextureToStage(1, depthTexture);
        GFXTextureStage& depth = context->GetTextureStage(1);
        depth.wrapS = depth.wrapT = C::kWrapClampToEdge;
        depth.minFilter           = C::kMinFilterNoMipmap;
        depth.magFilter           = C::kMagFilterNearest;
        const float range = farDistance - nearDistance;
        // With d as the stored depth, x + y * d runs from 1/near at d = 0 to 1/far at d = 1. For
        // near 1 and far 100, x is 1 and y is -0.99, which gives 1 and 0.01. Near must not be zero
        // and far must differ from near, since both are divided by.
        context->SetFragmentConstant(0, kUniformCustom0, 1.0f / nearDistance, -range / (nearDistance * farDistance),
                                     1.0f / range, 0.0f);
        m_softParticles = 1;
    }

    GFXTextureStage& stage = context->GetTextureStage(0);
    stage.wrapS = stage.wrapT = C::kWrapClampToEdge;
    stage.magFilter           = C::kMagFilterLinear;
    stage.minFilter           = C::kMinFilterNearestMipmap2;
    stage.texCoordSource      = C::kTexCoordSourceNone;
    GetDynamicMode(kParticleMode).on = 1;
    return true;
}

// Draws up to one ring's worth of particles; those beyond that are dropped. An empty array counts
// as success, and so does a failed lock, which draws nothing; false is returned only when a ring
// cannot be reserved. If both rotate and alignToVelocity are set, rotate wins.
bool GFXDevice::DrawParticles(const GFXParticle* particles, uint16_t count, GFXTexture* texture, bool additive,
                              bool localSpace, float fade, bool flat, bool rotate, bool alignToVelocity,
                              bool stretchWithSpeed, float softness, uint8_t columns, uint8_t rows, float frameRate,
                              bool framesOverLife)
{
    if (!particles || count == 0) return true;
    // A grid with no column or no row holds no frame: the whole texture is shown, as for 1 x 1.
    const bool frames = columns > 0 && rows > 0 && uint32_t(columns) + rows >= 3;
    if (frames && !ReserveParticleFrameVertices(kParticleVertices)) return false;
    // The plain ring is reserved even when the frame ring is the one written, because both buffers
    // are handed to SetDynamicMode2Buffers below.
    if (!ReserveParticleVertices(kParticleVertices)) return false;
    GFXVertexBuffer* buffer = m_dynamicBuffers[frames ? kDynamicParticleFrames : kDynamicParticles];
    SetDynamicMode2Buffers(m_dynamicBuffers[kDynamicParticles], m_dynamicBuffers[kDynamicParticleFrames]);
    GFXDynamicMode& range = frames ? m_dynamicMode2Second : GetDynamicMode(kParticleMode);

    // Whole quads only: a ring of 4096 vertices holds 682 particles, using 4092 vertices.
    uint32_t n = buffer->GetVertexCount() / kVerticesPerQuad;
    if (count < n) n = count;
    const uint32_t vertices = n * kVerticesPerQuad;
    uint32_t first = range.end;
    uint8_t  hint  = kRangeLock;
    // New quads are appended after the last ones with a range lock. When they would reach the end
    // of the ring, writing restarts at 0 with a discard lock. In a ring of 4096, 3 particles at
    // 4080 would end at 4098, so they restart; ending exactly at 4096 restarts too. The 64-bit sum
    // cannot wrap.
    if (uint64_t(first) + vertices >= buffer->GetVertexCount())
    {
        first = 0;
        hint  = kDiscardLock;
    }
    range.first = first;
    if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, first, vertices, hint)) return true;

    SetVertexBuffer(buffer);
    SetColorBuffer(buffer);
    SetupVertexStreams();
    UploadMatrices();
    C* context = C::GetCurrent();
    if (context)
    {
        BindTextureToStage(0, texture);
        GFXTextureStage& stage = context->GetTextureStage(0);
        stage.minFilter = texture ? C::kMinFilterNearestMipmap2 : C::kMinFilterNoMipmap2;
        context->SetStateValue(C::kStateBlendDestination, additive ? C::kBlendOne : C::kBlendOneMinusSourceAlpha);
    }

    // R and U span the quad and V is the axis it turns about. These defaults lay a flat quad in
    // the xz plane with V along y; otherwise the camera's axes take their place.
    Vector3 R(0.0f, 0.0f, 1.0f), U(1.0f, 0.0f, 0.0f), V(0.0f, 1.0f, 0.0f);
    if (!flat)
    {
        R = m_cameraAxes[0];
        U = m_cameraAxes[1];
        V = m_cameraAxes[2];
    }
    // Only the axes are transformed here; particle positions are written to the buffer unchanged.
    if (localSpace)
    {
        R = m_world2.TransformVector(R);
        U = m_world2.TransformVector(U);
        V = m_world2.TransformVector(V);
    }

    uint8_t*       p        = static_cast<uint8_t*>(buffer->GetLockPointer());
    const uint32_t stride   = buffer->GetStride();
    const int8_t   position = buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    const int8_t   color    = buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor);
    const int8_t   uv       = buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
    const uint32_t frameCount = uint32_t(columns) * rows;
    for (uint32_t i = 0; i < n; ++i, p += kVerticesPerQuad * stride)
    {
        const GFXParticle& particle = particles[i];
        const Vector3&     c        = particle.position;
        const float        s        = particle.size;
        Vector3 right = R, up = U;
        if (rotate)
        {
            // 65535 angle units make a full turn, so 16384 is about a quarter turn. Both axes turn
            // by the same angle about V, which keeps the quad's shape.
            const float a = float(particle.angle) * kTwoPi / 65535.0f;
            right = Vector3::RotateAroundAxis(R, V, a);
            up    = Vector3::RotateAroundAxis(U, V, a);
        }
        else if (alignToVelocity)
        {
            const Vector3& v = particle.velocity;
            Vector3 d = v;
            const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
            // Below the limit the velocity is used without normalising, which avoids a division by
            // zero; a particle at rest gets zero axes and so a quad with no area.
            if (squared > kMinSquaredSpeed)
            {
                const float inverse = 1.0f / std::sqrt(squared);
                d = Vector3(v.x * inverse, v.y * inverse, v.z * inverse);
            }
            // The up axis is perpendicular to both the view axis and the direction of travel. With
            // stretchWithSpeed the right axis keeps the full velocity, so the length grows with
            // the speed while the width does not use it: speed 3 gives a half length of 3 times
            // the size.
            up    = Cross(V, d);
            right = stretchWithSpeed ? v : d;
        }
        const Vector3 corners[4] = {Combine(c, -s, right, -s, up), Combine(c, s, right, -s, up),
                                    Combine(c, s, right, s, up), Combine(c, -s, right, s, up)};
        // Two triangles, 0-1-2 and 3-0-2, share the diagonal from corner 0 to corner 2 and wind
        // the same way.
        static const uint32_t kCorner[kVerticesPerQuad] = {0, 1, 2, 3, 0, 2};

        uint8_t rgba[4] = {uint8_t(particle.color >> 24), uint8_t(particle.color >> 16), uint8_t(particle.color >> 8),
                           uint8_t(particle.color)};
        // Fading touches alpha alone; the colour bytes are kept.
        if (fade < kFullFade) rgba[3] = ScaleColorByte(rgba[3], fade);

        float frameUV[4][2];
        if (frames)
        {
            // frameRate counts runs through the whole grid, per second or, with framesOverLife,
            // per lifetime. For 8 frames at rate 1, an age of 12 units is 1.5 seconds, so 12
            // steps, and the remainder shows frame 4.
            float rate = float(frameCount) * frameRate;
            if (framesOverLife) rate /= float(particle.life);
            const float seconds = framesOverLife ? particle.age : particle.age / kAgeUnitsPerSecond;
            const float steps   = seconds * rate;
            // A rate that is not finite shows the first frame.
            int64_t f = 0;
            // The magnitude limit keeps the conversion inside the int64_t range. A zero life gives
            // an infinite or NaN rate, which also ends here at frame 0.
            if (std::isfinite(steps) && std::fabs(steps) < 9.0e18f) f = int64_t(steps) % int64_t(frameCount);
            // The remainder takes the sign of the steps, so a negative one is moved up into the
            // grid.
            if (f < 0) f += frameCount;
            const uint32_t column = uint32_t(f) % columns, row = uint32_t(f) / columns;
            const float left   = float(column) / columns;
            const float rightU = float(column + 1) / columns;
            // Frames are counted from the row with the highest v downwards. In a grid of 4 columns
            // and 2 rows, frame 5 is column 1, row 1: u from 0.25 to 0.5, v from 0 to 0.5.
            const float bottom = float(rows - row - 1) / rows;
            const float top    = float(rows - row) / rows;
            const float uvs[4][2] = {{left, bottom}, {rightU, bottom}, {rightU, top}, {left, top}};
            std::memcpy(frameUV, uvs, sizeof(frameUV));
        }
        for (uint32_t k = 0; k < kVerticesPerQuad; ++k)
        {
            uint8_t* vertex = p + k * stride;
            WriteVector(vertex, position, corners[kCorner[k]]);
            std::memcpy(vertex + color, rgba, 4);
            if (frames) std::memcpy(vertex + uv, frameUV[kCorner[k]], sizeof(frameUV[0]));
        }
    }
    buffer->Unlock();
    if (m_softParticles && context)
    {
        // The lower limit keeps the reciprocal at or below 1000 and covers a softness of zero or
        // less.
        const float distance = softness > kMinSoftness ? softness : kMinSoftness;
        context->SetFragmentConstant(4, kUniformCustom4, 1.0f / distance, 1.0f, 1.0f, 1.0f);
    }
    if (vertices > 0)
    {
        // The end moves only after the vertices are written, so a failed lock does not use up
        // space in the ring. The next call appends from here.
        range.end       = first + vertices;
        m_primitiveType = kPrimitiveTriangleList;
        DrawPrimitives();
    }
    return true;
}

// Clears the flags set by BeginParticles, so later draws are not taken for particle draws. The
// ring positions are left alone and the next batch carries on from them.
bool GFXDevice::EndParticles()
{
    SetVertexBuffer(nullptr);
    SetColorBuffer(nullptr);
    GetDynamicMode(kParticleMode).on = 0;
    m_softParticles          = 0;
    m_lowResolutionParticles = 0;
    return true;
}
