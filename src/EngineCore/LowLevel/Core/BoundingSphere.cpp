#include "EngineCore/LowLevel/Core/BoundingSphere.h"
