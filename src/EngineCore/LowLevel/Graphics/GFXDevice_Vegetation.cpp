// Vegetation quads: the flat instances of a terrain layer are expanded on the processor into
// six-vertex quads of the device's quad buffer (whose texture coordinates are written once,
// when its vertices are made), one draw per batch, alpha-tested and optionally swaying in the
// wind. The sway is computed by vertex program 0 from three constant registers.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>

namespace
{
typedef GFXDeviceContext C;
typedef GFXVertexBuffer  VB;

constexpr uint32_t   kReservedQuadVertices = 1024;
constexpr uint32_t   kVerticesPerQuad      = 6;
constexpr ProgramKey kSwayVertexProgram    = 0;
// Without sway the quads go through the plain transform, which passes the texture coordinate
// and the vertex colour like the sway program does.
constexpr ProgramKey kPlainVertexProgram   = 5;
constexpr ProgramKey kAlphaTestFragmentProgram = 44;

constexpr uint32_t kStateNormalize = 15;
constexpr uint32_t kState25        = 25;
constexpr uint32_t kStateFogMode   = 27;
constexpr uint32_t kFogOff         = 256;
constexpr uint32_t kState25Value   = 0x4000000;

// Registers of the sway constants, and the fragment slot of the alpha reference.
constexpr uint8_t kUniformCustom0     = 64;
constexpr uint8_t kUniformCustom1     = 65;
constexpr uint8_t kUniformCustom2     = 66;
constexpr uint8_t kUniformAlphaParams = 2;
// Odd coefficients of the sine (the cubic one is -0.16161616, not -1/6) and even ones of the
// cosine, of the polynomials the sway program evaluates.
constexpr float kSineCoefficients[4]   = {1.0f, -0.16161616f, 0.0083333f, -0.00019841f};
constexpr float kCosineCoefficients[4] = {-0.5f, 0.041666664f, -0.0013888889f, 0.000024801588f};

// The filters of the layer's filtering modes 0 to 4 (minification, magnification).
struct Filters
{
    uint32_t min, mag;
};
const Filters kModeFilters[] = {
    {C::kMinFilterNearestMipmap, C::kMagFilterNearest},  // 0 nearest
    {C::kMinFilterNearestMipmap2, C::kMagFilterLinear},  // 1 bilinear
    {C::kMinFilterLinearMipmap2, C::kMagFilterLinear},   // 2 trilinear
    {C::kMinFilterNoMipmap, C::kMagFilterNearest},       // 3 nearest, no mipmaps
    {C::kMinFilterNoMipmap2, C::kMagFilterLinear},       // 4 bilinear, no mipmaps
};
const Filters kBeginFilters = kModeFilters[1];

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
}

uint32_t GFXDevice::BeginVegetationQuads()
{
    C* context = C::GetCurrent();
    if (!context) return 0;
    context->ResetState();
    if (!ReserveQuadVertices(kReservedQuadVertices)) return 0;

    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamicQuad];
    BindDynamicColoredBuffer(buffer);

    context->SetStateValue(kStateFogMode, kFogOff);
    context->SetStateValue(C::kStateDepthTest, 1);
    context->SetStateValue(C::kStateDepthWrite, 1);
    context->SetStateValue(C::kStateLighting, 0);
    context->SetStateValue(C::kStateAlphaTest, 1);
    context->SetStateValue(C::kStateBlendEnable, 1);
    context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
    context->SetStateValue(C::kStateBlendDestination, C::kBlendOneMinusSourceAlpha);
    context->SetStateValue(C::kStateCullEnable, 0);
    context->SetStateValue(kState25, kState25Value);
    context->SetStateValue(kStateNormalize, 0);
    context->SetStateValue(C::kStateDepthBiasEnable, 0);
    if (!BindSpecialProgram(kSwayVertexProgram, kAlphaTestFragmentProgram)) return 0;

    GFXTextureStage& stage = context->GetTextureStage(0);
    stage.wrapS          = C::kWrapClampToEdge;
    stage.wrapT          = C::kWrapClampToEdge;
    stage.minFilter      = kBeginFilters.min;
    stage.magFilter      = kBeginFilters.mag;
    stage.words[1]       = 0;
    stage.texCoordSource = C::kTexCoordSourceNone;
    GetDynamicMode(kDynamicModeVegetation).on = 1;
    return 1;
}

uint32_t GFXDevice::DrawVegetationQuads(const GFXVegetationInstance* instances, uint32_t count, GFXTexture* texture,
                                        float alphaReference, float swayAmplitude, float swayFrequency,
                                        uint8_t filtering)
{
    C* context = C::GetCurrent();
    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamicQuad];
    if (!instances || count == 0 || !context || !buffer) return 1;

    GFXTextureStage& stage = context->GetTextureStage(0);
    if (texture)
        BindTextureToStage(0, texture);
    else
        stage.texture = 0, stage.flags = 0;
    context->SetStateValue(C::kStateAlphaReference, FloatBits(alphaReference));
    // The alpha-test program reads the reference from the alpha parameters of slot 0.
    context->SetFragmentConstant(0, kUniformAlphaParams, alphaReference, 0.0f, 0.0f, 0.0f);
    if (filtering < sizeof(kModeFilters) / sizeof(kModeFilters[0]))
    {
        stage.minFilter = kModeFilters[filtering].min;
        stage.magFilter = kModeFilters[filtering].mag;
    }
    const bool sway = swayAmplitude > 0.0f;

    GFXDynamicMode& mode     = GetDynamicMode(kDynamicModeVegetation);
    const uint32_t  perBatch = buffer->GetVertexCount() / kVerticesPerQuad;
    if (perBatch == 0) return 1;
    const bool     bgra      = m_caps.vertexColorsBGRA != 0;
    const uint32_t stride    = buffer->GetStride();
    const int8_t   position  = buffer->GetComponentOffset(VB::kComponentPosition);
    const int8_t   colorAt   = buffer->GetComponentOffset(VB::kComponentColor);
    static const Vector3 kCorners[4] = {Vector3(-0.5f, 0.0f, 0.0f), Vector3(0.5f, 0.0f, 0.0f),
                                        Vector3(0.5f, 1.0f, 0.0f), Vector3(-0.5f, 1.0f, 0.0f)};
    // Bottom-left, bottom-right, top-right, top-left, bottom-left, top-right: the order of the
    // texture coordinates the buffer holds.
    static const uint32_t kOrder[kVerticesPerQuad] = {0, 1, 2, 3, 0, 2};

    for (uint32_t done = 0; done < count;)
    {
        const uint32_t quads = count - done < perBatch ? count - done : perBatch;
        const uint32_t n     = quads * kVerticesPerQuad;
        const bool     fits  = uint64_t(mode.end) + n < buffer->GetVertexCount();
        const uint32_t first = fits ? mode.end : 0;
        const GFXVegetationInstance* batch = instances + done;
        done += quads;
        if (!buffer->Lock(VB::kLockModeWrite, first, n, fits ? 0 : 1)) continue;

        uint8_t* at = static_cast<uint8_t*>(buffer->GetLockPointer());
        for (uint32_t q = 0; q < quads; ++q)
        {
            const GFXVegetationInstance& instance = batch[q];
            Vector3 corners[4];
            for (uint32_t c = 0; c < 4; ++c) corners[c] = instance.matrix.TransformPoint(kCorners[c]);
            const uint32_t rgba = instance.color;
            const uint8_t  r = uint8_t(rgba >> 24), g = uint8_t(rgba >> 16), b = uint8_t(rgba >> 8), a = uint8_t(rgba);
            const uint8_t  bytes[4] = {bgra ? b : r, g, bgra ? r : b, a};
            for (uint32_t v = 0; v < kVerticesPerQuad; ++v, at += stride)
            {
                const Vector3& p = corners[kOrder[v]];
                const float xyz[3] = {p.x, p.y, p.z};
                if (position >= 0) std::memcpy(at + position, xyz, sizeof(xyz));
                if (colorAt >= 0) std::memcpy(at + colorAt, bytes, sizeof(bytes));
            }
        }
        buffer->Unlock();
        mode.first = first;
        mode.end   = first + n;

        if (sway)
        {
            const float phase = swayFrequency * m_deviceTime;
            context->SetVertexConstant(0, kUniformCustom0, phase, swayAmplitude, 0.0f, 1.0f);
            context->SetVertexConstant(1, kUniformCustom1, kSineCoefficients[0], kSineCoefficients[1],
                                       kSineCoefficients[2], kSineCoefficients[3]);
            context->SetVertexConstant(2, kUniformCustom2, kCosineCoefficients[0], kCosineCoefficients[1],
                                       kCosineCoefficients[2], kCosineCoefficients[3]);
            if (!BindSpecialProgram(kSwayVertexProgram, kAlphaTestFragmentProgram)) continue;
        }
        else
        {
            // The sway program is taken off; the quads keep their place.
            context->SetVertexProgramSlot(0, 0, 0);
            if (!BindSpecialProgram(kPlainVertexProgram, kAlphaTestFragmentProgram)) continue;
        }
        m_primitiveType = kPrimitiveTriangleList;
        DrawPrimitives();
    }
    return 1;
}

uint32_t GFXDevice::EndVegetationQuads()
{
    SetVertexBuffer(nullptr);
    SetColorBuffer(nullptr);
    GetDynamicMode(kDynamicModeVegetation).on = 0;
    return 1;
}
