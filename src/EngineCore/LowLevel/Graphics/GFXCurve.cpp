#include "EngineCore/LowLevel/Graphics/GFXCurve.h"

GFXCurve::GFXCurve() : m_startColor(kDefaultColor), m_endColor(kDefaultColor) {}

// The curve owns its points: each point's sampled lengths go first, then the point block.
GFXCurve::~GFXCurve() { m_curve.FreePoints(); }
