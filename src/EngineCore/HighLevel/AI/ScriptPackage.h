#pragma once
#include <cstdint>

struct lua_State;
typedef int (*lua_CFunction)(lua_State*);

// One function of a script package, in the package's static table in documentation order.
struct ScriptPackageFunction
{
    const char*   name;        // the name inside the package ("getTranslation")
    lua_CFunction function;    // the Lua binding
    const char*   returns;     // result names, comma separated (documentation only)
    const char*   params;      // parameter names, comma separated (documentation only)
    const char*   description; // documentation only
    uint32_t      hidden;      // 1: aliases and internal entries, left out of the documentation
};

// One constant of a script package.
struct ScriptPackageConstant
{
    enum : uint32_t { kTypeNumber = 1, kTypeString = 2 }; // any other type opens as nil

    const char* name;
    uint32_t    type;
    uintptr_t   value;  // a number's float bits, or the address of a string's text
    uint32_t    hidden;
};

// The descriptor of one package of the script API: its name and its tables of function and
// constant records. Each package is a static singleton that lives for the whole process; the
// AI script host opens packages from these descriptors.
class ScriptPackage
{
public:
    ScriptPackage();
    virtual ~ScriptPackage();
    ScriptPackage(const ScriptPackage&) = delete;
    ScriptPackage& operator=(const ScriptPackage&) = delete;

    // The name Lua sees ("object").
    virtual const char* GetName() const = 0;
    // A second text; no package gives one.
    virtual const char* GetInfo() const { return ""; }
    // Hidden records included.
    virtual uint32_t GetFunctionCount() const = 0;
    virtual uint32_t GetConstantCount() const = 0;
    // Callers stay below the counts.
    virtual const ScriptPackageFunction* GetFunctionAt(uint32_t index) const = 0;
    virtual const ScriptPackageConstant* GetConstantAt(uint32_t index) const = 0;

    // The descriptors in the order they came to life (every one is built before main).
    static uint32_t             GetConstructedCount();
    static const ScriptPackage* GetConstructedAt(uint32_t index);
};
