#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD_Operations.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

// The hud package's user-wide settings, sounds and cursor, and the components that show media
// or a value: movies, render maps, pixel maps, progress bars and sliders.
namespace HUDPackage
{
namespace
{
const char kOutsideMovieWarning[] = "hud.setMovieExternalClip : '%s' is outside the game's folders, not played";

// A volume 0 to 255 as the tree's 0 to 1 (not a number: 0).
float VolumeArgument(Call& call, int index)
{
    const float volume = call.GetNumber(index) * (1.0f / 255.0f);
    return !(volume > 0.0f) ? 0.0f : (volume > 1.0f ? 1.0f : volume);
}

// A signed number's low 16 bits, as sliders keep their range and value.
int16_t SignedShortArgument(Call& call, int index) { return int16_t(uint16_t(uint32_t(call.GetSigned(index)) & 0xFFFFu)); }

// The component when it is of the kind, else null.
HUDElement* ComponentOfKind(Call& call, uint8_t kind)
{
    HUDElement* c = ComponentArgument(call);
    return c && c->GetKind() == kind ? c : nullptr;
}

// A movie component's movie; null for another kind or none bound.
MOVMovie* MovieArgument(Call& call)
{
    const HUDElement* c = ComponentOfKind(call, HUDElement::kKindMovie);
    return c ? c->movie : nullptr;
}

void PutResourceName(Call& call, const Resource* resource) { call.PutString(resource ? resource->GetName().Chars() : ""); }

// Binds the movie the manager gave (the component takes its own reference) and answers
// whether there was one.
void BindMovie(Call& call, HUDElement* c, MOVMovie* movie)
{
    if (movie)
    {
        c->SetMovieClip(movie);
        movie->Release();
    }
    call.PutBoolean(movie != nullptr);
}
} // namespace

// ---------------------------------------------------------------- defaults

void SetDefaultFont(Call& call)
{
    // A remote user's font too.
    HUDTree* tree = UserOrLocalTree(call, true);
    call.PutBoolean(tree && BindNamedArgument<GFXFont>(call, 1, kResourceTypeFont, tree, &HUDTree::SetDefaultFont));
}

void GetDefaultFontName(Call& call)
{
    const HUDTree* tree = UserOrLocalTree(call);
    PutResourceName(call, tree ? tree->GetDefaultFont() : nullptr);
}

void SetDefaultTextShadowColor(Call& call)
{
    if (HUDTree* tree = UserOrLocalTree(call)) tree->SetDefaultTextShadowColor(ColorArgument(call, 1));
}

void GetDefaultTextShadowColor(Call& call)
{
    const HUDTree* tree = UserOrLocalTree(call);
    PutColor(call, tree ? tree->GetDefaultTextShadowColor() : 0);
}

// ---------------------------------------------------------------- sounds

void SetSoundBank(Call& call)
{
    // A new bank stops the old bank's voices first.
    HUDTree* tree = UserOrLocalTree(call);
    call.PutBoolean(tree && BindNamedArgument<SoundBank>(call, 1, kResourceTypeSoundBank, tree, &HUDTree::SetSoundBank));
}

void GetSoundBankName(Call& call)
{
    const HUDTree* tree = UserOrLocalTree(call);
    PutResourceName(call, tree ? tree->GetSoundBank() : nullptr);
}

void PlaySound(Call& call)
{
    // A sound still playing is not restarted; a paused one resumes with the new volume.
    if (HUDTree* tree = RequiredTree(call)) tree->PlaySound(call.GetUnsigned(1), VolumeArgument(call, 2), call.GetBoolean(3));
}

void PauseSound(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->PauseSound(call.GetUnsigned(1));
}

void ResumeSound(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->ResumeSound(call.GetUnsigned(1));
}

void StopSound(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->StopSound(call.GetUnsigned(1));
}

void StopAllSounds(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->StopAllSounds();
}

void SetSoundVolume(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->SetSoundVolume(call.GetUnsigned(1), VolumeArgument(call, 2));
}

void GetSoundPlaybackProgress(Call& call)
{
    // 0 to 255.
    const HUDTree* tree = RequiredTree(call);
    call.PutNumber(tree ? tree->GetSoundPlaybackProgress(call.GetUnsigned(1)) * 255.0f : 0.0f);
}

void IsSoundPlaying(Call& call)
{
    // A paused sound holds its voice: it plays.
    const HUDTree* tree = RequiredTree(call);
    call.PutBoolean(tree && tree->IsSoundPlaying(call.GetUnsigned(1)));
}

void IsSoundPaused(Call& call)
{
    const HUDTree* tree = RequiredTree(call);
    call.PutBoolean(tree && tree->IsSoundPaused(call.GetUnsigned(1)));
}

void GetSoundName(Call& call)
{
    const HUDTree*   tree = RequiredTree(call);
    const SoundBank* bank = tree ? tree->GetSoundBank() : nullptr;
    PutResourceName(call, bank ? bank->GetSound(call.GetUnsigned(1)) : nullptr);
}

// ---------------------------------------------------------------- cursor

void SetCursorVisible(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->SetCursorVisible(call.GetBoolean(1));
}

void SetCursorPosition(Call& call)
{
    if (HUDTree* tree = RequiredTree(call)) tree->SetCursorPosition(PointArgument(call, 1));
}

void GetCursorPosition(Call& call)
{
    // The centre without a user.
    const HUDTree* tree = RequiredTree(call);
    PutPoint(call, tree ? tree->GetCursorPosition() : Vector2(0.0f, 0.0f));
}

void ForceCursorShape(Call& call)
{
    // kCursorShapeNone gives the choice back to the input routing.
    if (HUDTree* tree = RequiredTree(call)) tree->SetForcedCursorShape(ByteArgument(call, 1));
}

// ---------------------------------------------------------------- movies

void SetMovieClip(Call& call)
{
    HUDElement* c = ComponentArgument(call);
    if (!c) return call.PutBoolean(false);
    // The movie bound before goes whatever follows.
    c->SetMovieClip(nullptr);
    const char* name = call.GetText(1);
    if (!name || !*name) return call.PutBoolean(true);
    // A movie resource of the game's, under the load path, without the running model's folder.
    // A name the guard refuses, or one that names no movie file at all, binds nothing: a movie
    // left waiting for a file that will never come would try to open it every frame. A file
    // still arriving (streamed) is one.
    const String movieName(name);
    if (!Resource::IsSafeName(movieName)) return call.PutBoolean(false);
    MOVMovieManager* movies = Kernel::GetInstance().GetMOVMovieManager();
    MOVMovie*        movie  = movies ? movies->GetMovieResource(movieName) : nullptr;
    if (movie && (movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen) && !movie->HasFile())
    {
        movie->Release();
        movie = nullptr;
    }
    BindMovie(call, c, movie);
}

void SetMovieExternalClip(Call& call)
{
    HUDElement* c = ComponentArgument(call);
    if (!c) return call.PutBoolean(false);
    c->SetMovieClip(nullptr);
    const char* path = call.GetText(1);
    if (!path || !*path) return call.PutBoolean(false);
    // A script reaches only files of the game's own folders: the kernel's data path, under
    // which relative paths are taken, and the game's data folder. The movie opens the file by
    // "file://" and its absolute path. A path that leads nowhere is refused like one that leads
    // out: the script learns nothing of what lies outside.
    const Game*  game      = Kernel::GetInstance().GetCurrentGame();
    const String folders[] = {Kernel::GetInstance().GetDataPath(), game ? game->GetDataFolder() : String()};
    String       resolved;
    if (FileUtils::ResolveFileInside(String(path), folders, folders[1].IsEmpty() ? 1 : 2, resolved) != FileUtils::kInsideReadDone)
    {
        Log::WarningF(kLogChannelScripting, kOutsideMovieWarning, path);
        return call.PutBoolean(false);
    }
    String url(FileUtils::kFileScheme);
    url.Append(resolved);
    MOVMovieManager* movies = Kernel::GetInstance().GetMOVMovieManager();
    BindMovie(call, c, movies ? movies->CreateMovieFromFile(url) : nullptr);
}

void SetMovieOnStopAction(Call&)
{
    // Kept for old scripts: a movie's end runs no action.
}

void GetMovieBufferingProgress(Call& call)
{
    MOVMovie* movie = MovieArgument(call);
    call.PutNumber(movie ? movie->GetBufferingProgress() * 255.0f : 0.0f);
}

void GetMoviePlaybackProgress(Call& call)
{
    const MOVMovie* movie = MovieArgument(call);
    call.PutNumber(movie ? movie->GetPlaybackProgress() * 255.0f : 0.0f);
}

void GetMoviePlaybackCursor(Call& call)
{
    // Milliseconds.
    const MOVMovie* movie = MovieArgument(call);
    call.PutNumber(movie ? movie->GetPlaybackCursor() * 1000.0f : 0.0f);
}

void SetMovieTransparentColor(Call& call)
{
    // 0xRRGGBBTT, the tolerance's low byte last; a tolerance below 0 turns keying off.
    const uint32_t color     = ColorArgument(call, 1) & 0xFFFFFF00u;
    const int16_t  tolerance = SignedShortArgument(call, 4);
    MOVMovie*      movie     = MovieArgument(call);
    if (!movie) return;
    if (tolerance < 0) movie->ClearTransparentColor();
    else movie->SetTransparentColor(color | (uint32_t(tolerance) & 0xFFu));
}

void PlayMovie(Call& call)
{
    if (MOVMovie* movie = MovieArgument(call)) movie->Play();
}

void PauseMovie(Call& call)
{
    if (MOVMovie* movie = MovieArgument(call)) movie->Pause();
}

void StopMovie(Call& call)
{
    if (MOVMovie* movie = MovieArgument(call)) movie->Stop();
}

// ---------------------------------------------------------------- render and pixel maps

void SetRenderMap(Call& call)
{
    // No result, found or not.
    if (HUDElement* c = ComponentArgument(call)) BindNamedArgument<GFXRenderMap>(call, 1, kResourceTypeRenderMap, c, &HUDElement::SetRenderMap);
}

void GetRenderMapName(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    PutResourceName(call, c ? c->renderMap : nullptr);
}

void SetPixelMap(Call& call)
{
    if (HUDElement* c = ComponentArgument(call)) BindNamedArgument<GFXPixelMap>(call, 1, kResourceTypePixelMap, c, &HUDElement::SetPixelMap);
}

void GetPixelMapName(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    PutResourceName(call, c ? c->pixelMap : nullptr);
}

void GetPixelMap(Call& call)
{
    // For the pixelmap package; the handle holds no reference and names nothing once the map
    // is gone.
    const HUDElement* c = ComponentArgument(call);
    call.PutNewHandle(AIScriptHost::kHandlePixelMap, c ? c->pixelMap : nullptr);
}

// ---------------------------------------------------------------- progress bars and sliders

void SetProgressValue(Call& call)
{
    if (HUDElement* c = ComponentOfKind(call, HUDElement::kKindProgress)) c->progressValue = ByteArgument(call, 1);
}

void GetProgressValue(Call& call) { PutByteOf(call, &HUDElement::progressValue, 0.0f); }

void SetProgressType(Call& call)
{
    if (HUDElement* c = ComponentOfKind(call, HUDElement::kKindProgress)) c->progressType = ByteArgument(call, 1);
}

// One type field serves progress bars and sliders.
void GetProgressType(Call& call) { PutByteOf(call, &HUDElement::progressType, 0.0f); }

void SetSliderType(Call& call)
{
    if (HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider)) c->progressType = ByteArgument(call, 1);
}

void GetSliderType(Call& call)
{
    const HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider);
    call.PutUnsigned(c ? c->progressType : 0);
}

void SetSliderRange(Call& call)
{
    // Neither the order nor the value is looked at: the value stays until it is next set.
    HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider);
    if (!c) return;
    c->sliderRange[0] = SignedShortArgument(call, 1);
    c->sliderRange[1] = SignedShortArgument(call, 2);
}

void GetSliderRange(Call& call)
{
    const HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider);
    if (!c)
    {
        call.PutNil();
        call.PutNil();
        return;
    }
    call.PutSigned(c->sliderRange[0]);
    call.PutSigned(c->sliderRange[1]);
}

void SetSliderValue(Call& call)
{
    // Clamped to the maximum, then to the minimum, which wins a reversed range. No action runs.
    HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider);
    if (!c) return;
    int16_t value = SignedShortArgument(call, 1);
    if (value > c->sliderRange[1]) value = c->sliderRange[1];
    if (value < c->sliderRange[0]) value = c->sliderRange[0];
    c->sliderValue = value;
}

void GetSliderValue(Call& call)
{
    const HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider);
    call.PutSigned(c ? c->sliderValue : 0);
}

void SetSliderThumbImage(Call& call)
{
    HUDElement* c = ComponentOfKind(call, HUDElement::kKindSlider);
    call.PutBoolean(c && BindNamedArgument<GFXTexture>(call, 1, kResourceTypeTexture, c, &HUDElement::SetSliderThumbImage));
}

void SetSliderOnChangedAction(Call& call)
{
    // An action that does not resolve, another user's among them, takes the slider's away.
    if (HUDElement* c = ComponentArgument(call)) c->actions[1] = ActionOfTree(call, 1, c->tree);
}
} // namespace HUDPackage
