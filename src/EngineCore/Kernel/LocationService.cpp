#include "EngineCore/Kernel/LocationService.h"

LocationService::LocationService() {}

LocationService::~LocationService() {}
