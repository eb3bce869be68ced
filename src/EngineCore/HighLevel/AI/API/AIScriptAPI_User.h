#pragma once
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"

class GamePlayer;

// Descriptor of the "user" package of the script API. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_User : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;

    // ---- a user's environment
    // The operations the user package binds on the user its handle names and the application
    // package on the current user. user is null for none: each then gives its neutral result
    // and changes nothing. index: the argument after the user. What they return is the user
    // entry's result; the application entries that return nothing drop it.
    enum EnvironmentText { kEnvironmentName, kEnvironmentTitle, kEnvironmentDescription };
    // Stores a copy of the argument's text (none: the empty text); true.
    static bool SetEnvironmentText(AIScriptAPI::Call& call, GamePlayer* user, int index, EnvironmentText which);
    static void PutEnvironmentText(AIScriptAPI::Call& call, const GamePlayer* user, EnvironmentText which);
    static bool ClearEnvironment(GamePlayer* user);
    static bool SaveEnvironment(GamePlayer* user);
    // The environment takes the name first, whatever the load's outcome.
    static bool LoadEnvironment(AIScriptAPI::Call& call, GamePlayer* user, int index);
    static void PutEnvironmentVariableCount(AIScriptAPI::Call& call, const GamePlayer* user);
    // The name at that index in ascending name order; "" past the end.
    static void PutEnvironmentVariableNameAt(AIScriptAPI::Call& call, const GamePlayer* user, int index);
    // The variable named by the argument at index (added, holding nil, when missing) takes
    // the value after it: a number, a string or a boolean. Any other value logs the warning
    // and leaves the variable as it was; false.
    static bool SetEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index, const char* invalidTypeWarning);
    // A copy of the variable's number, string or boolean; nil for none or another kind.
    static void PutEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index);
    // A name holding '*' is a pattern that removes every variable it matches (a variable of
    // the empty name matches no pattern); else the variable of that name goes. True for a user.
    static bool UnsetEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index);
    // The game's environment-variable hook's answer for the named variable; false without it.
    static bool SaveEnvironmentVariable(AIScriptAPI::Call& call, GamePlayer* user, int index, bool load);
    // The variable's status word; 1 (none) for no such variable or no user.
    static void PutEnvironmentVariableStatus(AIScriptAPI::Call& call, const GamePlayer* user, int index);
};
