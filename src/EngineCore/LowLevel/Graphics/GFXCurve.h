#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Curve3D.h"
#include "EngineCore/LowLevel/Graphics/GFXInstance.h"

// One curve of a shape object: a 3-D curve with a colour (0xRRGGBBAA) at its start and one at
// its end. Shape attributes keep their curves by value in an array that moves them as raw
// bytes, so a curve is never copied.
class GFXCurve : public GFXInstance
{
public:
    static constexpr uint32_t kDefaultColor = 0xFFFFFFFFu;

    GFXCurve();
    ~GFXCurve() override;
    GFXCurve(const GFXCurve&) = delete;
    GFXCurve& operator=(const GFXCurve&) = delete;

    Curve3D&       GetCurve() { return m_curve; }
    const Curve3D& GetCurve() const { return m_curve; }

    void     SetStartColor(uint32_t color) { m_startColor = color; }
    void     SetEndColor(uint32_t color) { m_endColor = color; }
    uint32_t GetStartColor() const { return m_startColor; }
    uint32_t GetEndColor() const { return m_endColor; }

private:
    Curve3D  m_curve;
    uint32_t m_startColor;
    uint32_t m_endColor;
};
