#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "Platform/PlatformMediaRenderer.h"

MOVMovieManager::MOVMovieManager() : m_overlayCaps{1, 0} {}

MOVMovieManager::~MOVMovieManager() {}

bool MOVMovieManager::PlayOverlayFile(const String& path)
{
    if (path.IsEmpty()) return false;
    return PlatformMediaRenderer::Play(path.GetText());
}

bool MOVMovieManager::IsOverlayPlaying() const
{
    return PlatformMediaRenderer::GetState() == PlatformMediaRenderer::kStatePlaying;
}

void MOVMovieManager::PauseOverlay(bool pause) { PlatformMediaRenderer::SetPaused(pause); }

void MOVMovieManager::StopOverlay() { PlatformMediaRenderer::Stop(); }

MOVMovie* MOVMovieManager::CreateMovieFromFile(const String&) { return nullptr; }

MOVMovie* MOVMovieManager::GetMovieResource(const String&) { return nullptr; }

void MOVMovieManager::Reset() {}

void MOVMovieManager::Update() {}

void MOVMovieManager::AddMovie(MOVMovie* movie) { m_player.AddMovie(movie); }

void MOVMovieManager::RemoveMovie(MOVMovie* movie) { m_player.RemoveMovie(movie); }
