// The set-up of one full-screen post-effect pass.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
typedef GFXDeviceContext C;

// Render states without a name in the context's table.
constexpr uint32_t kStateVertexColors = 6;
constexpr uint32_t kState11           = 11;
constexpr uint32_t kState14           = 14;
constexpr uint32_t kStateNormalize    = 15;
constexpr uint32_t kState25           = 25;
constexpr uint32_t kStateFogMode      = 27;
constexpr uint32_t kState25Value      = 0x8000000;
constexpr uint32_t kFogOff            = 256;
// The unit square is drawn as a fan of its first four vertices.
constexpr uint32_t kSquareFanVertices = 4;
}

bool GFXDevice::BeginPostEffect()
{
    C* context = C::GetCurrent();
    if (context) context->ResetState();
    ClearLights();

    const Matrix44 identity = Matrix44::Identity();
    SetViewMatrix(identity, &identity);
    static const float kFullRectangle[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float* r = m_currentRenderTarget ? m_currentRenderTarget->m_viewport : kFullRectangle;
    const float left = 2.0f * r[0] - 1.0f, bottom = 2.0f * r[1] - 1.0f;
    m_projection.SetOrthographicProjection(Vector2(left, bottom), Vector2(left + 2.0f * r[2], bottom + 2.0f * r[3]),
                                           -1.0f, 1.0f, false);
    // The unit square onto -1..1, and back.
    Matrix44 world = identity, inverse = identity;
    world.m[0] = world.m[5] = 2.0f;
    world.m[12] = world.m[13] = -1.0f;
    inverse.m[0] = inverse.m[5] = 0.5f;
    inverse.m[12] = inverse.m[13] = 0.5f;
    SetWorldMatrix(world, &inverse);

    GFXVertexBuffer* square = GetRectangleVertexBuffer(0.0f, 0.0f, 1.0f, 1.0f);
    if (!square) return false;
    square->SetDrawLimit(kSquareFanVertices);
    SetIndexBuffer(nullptr);
    SetColorBuffer(nullptr);
    SetTangentBuffer(nullptr);
    SetVertexBuffer(square);

    UpdateViewport(1.0f);
    UpdateProgramConstants();
    SetupVertexStreams();

    if (context)
    {
        context->SetStateValue(C::kStateBlendEnable, 0);
        context->SetStateValue(C::kStateBlendSource, C::kBlendSourceAlpha);
        context->SetStateValue(C::kStateBlendDestination, C::kBlendOneMinusSourceAlpha);
        context->SetStateValue(C::kStateAlphaTest, 0);
        context->SetStateValue(kStateVertexColors, 0);
        context->SetStateValue(C::kStateColorWriteMask, 15);
        context->SetStateValue(C::kStateCullEnable, 0);
        context->SetStateValue(C::kStateDepthTest, 0);
        context->SetStateValue(C::kStateDepthWrite, 0);
        context->SetStateValue(kState11, 0);
        context->SetStateValue(kState14, 0);
        context->SetStateValue(kStateNormalize, 0);
        context->SetStateValue(C::kStateDepthBiasEnable, 0);
        context->SetStateValue(kState25, kState25Value);
        context->SetStateValue(kStateFogMode, kFogOff);
    }
    return true;
}
