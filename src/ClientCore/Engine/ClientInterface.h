#pragma once
#include <cstdint>
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"


class GFXPixelMap;

// The flat interface through which a host drives the player. It keeps the only pointer to the
// one ClientEngine; every function does nothing (0, null or the empty text) without it,
// except ClientSetLogHooks. Frame thread only.

// ---- lifecycle and the frame ----
uint32_t ClientCreate(const char* basePath);
void     ClientStart(const char* startPackURI, const char* packURI, const char* configURI);
uint32_t ClientRunOneFrame();
void     ClientStop();
void     ClientDestroy();
uint32_t ClientIsStopped();
void     ClientPause(uint32_t pause);
uint32_t ClientFlushEvents();
// The engine behind the interface, for the player's entry and tests; null without one.
ClientEngine* ClientGetEngine();

// ---- mode and start packs ----
void ClientSetMode(uint32_t mode);
void ClientStartOptions(const char* startPackURI);
void ClientStartAbout(const char* startPackURI);

// ---- display, options and sound ----
void     ClientSetViewport(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom);
void     ClientSetDisplayWindow(PlatformWindow* window, int32_t left, int32_t top, int32_t right, int32_t bottom);
void     ClientSetFullScreen(uint32_t fullScreen);
uint32_t ClientIsFullScreen();
void     ClientSetOrientation(uint32_t orientation);
uint32_t ClientGetOrientation();
void     ClientSetDisplaySetting(uint32_t kind, uint32_t value);
void     ClientSetGameOption(uint32_t option, float value);
void     ClientDisableSound();
uint32_t ClientIsWakeLockSet();
uint32_t ClientHandleGraphicContextLoss();
// Further origins (';'-separated location prefixes) from which a running game may install
// another pack; the current pack's origin and the application directory are always allowed.
void     ClientSetAllowedPackOrigins(const char* origins);

// ---- hooks ----
typedef uint32_t (*ClientURLHook)(const char* url, const char* target, void* userData);
typedef uint32_t (*ClientConnectionFailedHook)(void* userData, uint32_t code);
void     ClientSetLogHooks(Log::Hook message, Log::Hook warning, Log::Hook error);
void     ClientSetURLHook(ClientURLHook hook, void* userData);
void     ClientSetConnectionFailedHook(ClientConnectionFailedHook hook, void* userData);
void     ClientSetOverlayMovieStartHook(ClientEngine::OverlayMovieStartHook hook, void* userData);
void     ClientSetOverlayMovieStopHook(ClientEngine::OverlayMovieStopHook hook, void* userData);
void     ClientStopOverlayMovie();
void     ClientSetDisplayFilterHook(Kernel::DisplayFilterHook hook, void* userData);
uint32_t ClientRegisterFunction(const char* name, Kernel::ClientFunction* function);
void     ClientUnregisterFunction(const char* name);
void     ClientSetCacheDirectory(const char* path);
void     ClientSetSaveDirectory(const char* path);

// ---- input ----
struct ClientTouch
{
    uint8_t tag;
    uint8_t pressure;
    float   x;
    float   y;
};
uint32_t ClientIsMultiTouchEnabled();
void     ClientSetTouches(const ClientTouch touches[5]);
void     ClientPointerMove(float x, float y);
void     ClientPointerButtonDown();
void     ClientPointerButtonUp();

// ---- HUD text fields ----
uint32_t    ClientWantsVirtualKeyboard();
const char* ClientGetTextFieldText();
void        ClientSetTextFieldText(const char* text);
void        ClientReleaseTextFieldFocus();

// ---- game users and server actions ----
uint32_t ClientPostUserEvent(const char* modelName, const char* handlerName, uint32_t argumentCount, const VekX::AIVariable* arguments);
uint32_t ClientRegisterMessageHandler(const char* modelName, const char* handlerName, HostMessageHandler function, uintptr_t userData);
void     ClientUnregisterMessageHandler(const char* modelName, const char* handlerName);
uint32_t ClientQueueActionCall(const char* name, uint32_t argumentCount, const char* const* arguments);

// ---- pixel maps ----
// The loaded pixel map of that name with one more reference, which the host gives back with
// the map's Release; null when none is loaded (nothing is loaded here).
GFXPixelMap* ClientFindPixelMap(const char* name);
uint32_t     ClientLockPixelMap(GFXPixelMap* map);
// Ends drawing and uploads what changed to the map's texture.
void         ClientUnlockPixelMap(GFXPixelMap* map);
// Width x height pixels of bytes R, G, B, A over the whole image (the map must be locked).
void         ClientSetPixelMapPixels(GFXPixelMap* map, const uint8_t* rgba);
// The colour is made of the low bytes of r, g, b and a; nothing outside the image.
void         ClientSetPixelMapPixel(GFXPixelMap* map, uint32_t x, uint32_t y, uint32_t r, uint32_t g, uint32_t b, uint32_t a);
uint32_t     ClientGetPixelMapWidth(GFXPixelMap* map);
uint32_t     ClientGetPixelMapHeight(GFXPixelMap* map);
// The pixel's R, G, B and A bytes into the destinations given; nothing outside the image.
void         ClientGetPixelMapPixel(GFXPixelMap* map, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a);

// ---- the start-up document ----
// The variable environment handed to a start pack's game: its pack and configuration
// locations, each escaped for XML and at most kMaxLocationLength characters. False when a
// location is too long.
bool ClientBuildStartupXML(const char* packURI, const char* configURI, String& xml);
