#pragma once
#include <cstdint>
#include "EngineCore/VekX/VekXAIVariable.h"

// The native calling convention of the script API: the argument count, the input values and
// the output array (32 elements); the result is the number of outputs written.
typedef int (*NativePluginCallback)(int argCount, const VekX::AIVariable* in, VekX::AIVariable* out);

// One function of a plug-in package, reached from Lua through a generated wrapper.
struct NativePluginFunction
{
    const char*          name;
    NativePluginCallback callback;
};

// One constant of a plug-in package.
struct NativePluginConstant
{
    enum : uint8_t { kTypeNumber = 1, kTypeString = 2 }; // any other type is nil

    const char* name;
    uint8_t     type;
    // A number's float bits, or the address of a string's text (null for none).
    uintptr_t   value;
};

// A package of a native plug-in: its name, which Lua sees as a global table, and its records.
// The order of the virtual operations is part of the plug-in contract.
class NativePluginPackage
{
public:
    virtual ~NativePluginPackage() {}
    virtual const char*                 GetName() = 0;
    virtual uint32_t                    GetFunctionCount() = 0;
    virtual uint32_t                    GetConstantCount() = 0;
    virtual const NativePluginFunction* GetFunctionAt(uint32_t index) = 0;
    virtual const NativePluginConstant* GetConstantAt(uint32_t index) = 0;
};
