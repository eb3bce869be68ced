#include "EngineCore/LowLevel/Core/Capsule.h"
