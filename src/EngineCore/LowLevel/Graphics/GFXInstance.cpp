/*
 * Keeps a time stamp from the kernel's frame timer and measures age as the difference from the
 * current clock reading.
 */
#include "EngineCore/LowLevel/Graphics/GFXInstance.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Timer.h"

GFXInstance::GFXInstance() : m_timeStamp(FrameClock()) {}

GFXInstance::~GFXInstance() {}

float GFXInstance::FrameClock()
{
    // Before the kernel made its clock (and after it dropped it) time stands at 0.
    const Timer* timer = Kernel::GetInstance().GetFrameTimer();
    return timer ? timer->GetElapsed() : 0.0f;
}

void GFXInstance::UpdateTimeStamp() { m_timeStamp = FrameClock(); }

float GFXInstance::GetAge() const { return FrameClock() - m_timeStamp; }

uint32_t GFXInstance::GetSampleIndex(uint32_t count, float u)
{
    if (count <= 1) return 0;
    if (count == 2) return 1;
    // With 10 elements, u of 0 gives 1 and u of 1 gives 9; the clamp covers float rounding at
    // large counts.
    const uint32_t index = uint32_t(1.0f + float(count - 2) * u);
    return index < count ? index : count - 1;
}
