#pragma once
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class Game;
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
};
