#include "EngineCore/Kernel/INPDevice.h"

INPDevice::INPDevice() {}

INPDevice::~INPDevice() {}
