#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"

MOVMovieManager::MOVMovieManager() {}

MOVMovieManager::~MOVMovieManager() {}
