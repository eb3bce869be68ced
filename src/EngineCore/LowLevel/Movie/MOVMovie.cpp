#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

MOVMovie::MOVMovie() : Resource(kResourceTypeMovie), m_frame(nullptr), m_frameWidth(0), m_frameHeight(0), m_playing(0), m_progress(0.0f) { AddFlags(kFlagSaveable); }

MOVMovie::~MOVMovie() {}

MOVMovie* MOVMovie::CreateResource()
{
    MOVMovie* movie = VEK_NEW(MOVMovie, kMemoryTagMovies);
    if (!movie) Log::Error(kLogChannelNone, "Not enough memory to allocate movie");
    return movie;
}

GFXTexture* MOVMovie::GetFrame() { return m_frame; }

bool MOVMovie::Play()
{
    // Nothing is decoded yet, so there is no stream to start.
    m_progress = 0.0f;
    m_playing  = 0;
    return false;
}

void MOVMovie::Pause() { m_playing = 0; }

void MOVMovie::Stop()
{
    m_playing  = 0;
    m_progress = 0.0f;
}
