// The least of the per-draw steps that the 2D and post-effect passes need: the device's
// matrices into the context, the bound buffer's streams, the depth function of the next draw
// and the reset after a draw. The material draws complete these with lights, fog, material
// colours, skinning and their program feature records.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>

namespace
{
typedef GFXDeviceContext C;
typedef GFXVertexBuffer  VB;

// Set while a vertex colour stream feeds the draw.
constexpr uint32_t kStateVertexColorStream = 6;

void BindComponent(C* context, uint32_t stream, const VB* buffer, uint32_t component)
{
    const int8_t offset = buffer->GetComponentOffset(component);
    if (offset < 0) return;
    if (buffer->GetDeviceBuffer())
        context->SetStream(stream, buffer->GetDeviceBuffer(), nullptr, buffer->GetStride(), uint32_t(offset));
    else if (buffer->GetData())
        context->SetStream(stream, 0, buffer->GetData() + offset, buffer->GetStride(), 0);
}
}

bool GFXDevice::UpdateProgramConstants()
{
    UploadMatrices();
    if (C* context = C::GetCurrent()) context->SetStateValue(C::kStateDepthFunction, C::kCompareLessEqual);
    return true;
}

bool GFXDevice::UploadMatrices()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    std::memcpy(context->GetProjection(), m_projection.m, sizeof(m_projection.m));
    std::memcpy(context->GetView(), m_view.m, sizeof(m_view.m));
    std::memcpy(context->GetWorld(), m_world.m, sizeof(m_world.m));
    return true;
}

bool GFXDevice::SetupVertexStreams()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    context->ClearStreams();
    if (!m_boundVertexBuffer) return true;
    BindComponent(context, C::kStreamPosition, m_boundVertexBuffer, VB::kComponentPosition);
    BindComponent(context, C::kStreamNormal, m_boundVertexBuffer, VB::kComponentNormal);
    BindComponent(context, C::kStreamTexCoord0, m_boundVertexBuffer, VB::kComponentTexCoord0);
    BindComponent(context, C::kStreamTexCoord1, m_boundVertexBuffer, VB::kComponentTexCoord1);
    return true;
}

void GFXDevice::ResetDrawState()
{
    C* context = C::GetCurrent();
    if (!context) return;
    context->SetVertexProgramSlot(0, 0, 0);
    context->SetFragmentProgramSlot(0, 0);
    context->SetStateValue(kStateVertexColorStream, 0);
}
