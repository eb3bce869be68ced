#pragma once
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class Game;
class GamePlayer;
class Scene;

// Descriptor of the "application" package of the script API. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_Application : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;

    // What scripts see of the picture: the main render target (the target current whenever
    // scripts run), its surface in pixels and its viewport's width and height as fractions of
    // the surface, with the device's screen rotation and pixel aspect ratio (the display's
    // aspect factor). Without a target the surface is 0 by 0 and the viewport whole; without a
    // device the rotation is 0 and the factor 1. The application's viewport readers and the
    // camera's projection refresh both read it here.
    struct Viewport
    {
        bool    hasTarget     = false;
        float   surfaceWidth  = 0.0f;
        float   surfaceHeight = 0.0f;
        float   width         = 1.0f;
        float   height        = 1.0f;
        float   aspectFactor  = 1.0f;
        int16_t rotation      = 0;
        // A quarter turn either way exchanges the picture's sides.
        bool IsRotated() const { return rotation == 90 || rotation == -90; }
    };
    static Viewport GetMainViewport();

    // The game's scene of that name: the scenes table's entry under the CRC-32 of the name,
    // null when there is none or no name. A name holding '/' is first referenced in the game
    // (flags 3), but only when it is a safe relative path: a script must not make the game
    // open a scene file outside its data.
    static Scene* FindScene(Game& game, const char* name);

    // What a scene preloading asks beside the scene: the argument at tableIndex, when the call
    // has it and it is a table handle, gives the names of its string items in order (a name
    // already taken is skipped); the number after it, when the call has it, gives the files
    // per frame: 255 from 255 on, the number truncated above 1, else 1.
    static void ReadPreloadingRequest(AIScriptAPI::Call& call, int tableIndex, Array<String>& names, uint32_t& filesPerFrame);

    // A script's change of a user's scene to the one the name leads to (nowhere for a name the
    // game does not know). Where the user is already, nothing happens and nothing is logged;
    // otherwise message is logged, the old scene queued for its unload check and the scene
    // loaded when it is not (the user ends in none when it cannot be). url, unless null, is
    // then given to the scene's terrain as its streaming address. True when the user ends
    // where the name leads and that is a scene.
    static bool ChangeUserScene(Game& game, GamePlayer& user, const char* name, const String& message, const char* url);
    // A script's request to preload a scene for a user: the name at nameIndex, the preloading
    // request after it (ReadPreloadingRequest). False for an unknown name; true with nothing
    // handed over for the user's own scene; else the user's answer, the message format logged
    // with the name when it took the request.
    static bool StartUserScenePreloading(AIScriptAPI::Call& call, Game& game, GamePlayer& user, int nameIndex, const char* messageFormat);
};
