#pragma once
// The render states of a pass drawn flat onto its target, which the 2D pass and the
// post-effect passes share.
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

// No alpha test, depth, culling, fog, depth bias or normalizing; every colour channel written
// and the usual alpha blend factors, with blending itself on or off as the pass asks.
inline void SetFlatPassStates(GFXDeviceContext* context, bool blend)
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

    context->SetStateValue(C::kStateBlendEnable, blend ? 1 : 0);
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
