#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

MOVMovie::MOVMovie() : Resource(kResourceTypeMovie), m_frame(nullptr) { AddFlags(kFlagSaveable); }

MOVMovie::~MOVMovie() {}

MOVMovie* MOVMovie::CreateResource()
{
    MOVMovie* movie = VEK_NEW(MOVMovie, kMemoryTagMovies);
    if (!movie) Log::Error(kLogChannelNone, "Not enough memory to allocate movie");
    return movie;
}

GFXTexture* MOVMovie::GetFrame() { return m_frame; }
