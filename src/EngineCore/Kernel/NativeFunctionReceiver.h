#pragma once
#include <cstdint>

// What the registration of the native API fills: anything that takes (identifier, function)
// pairs. The kernel's NativeFunctionTable is one; a native plug-in hands out its own.
class NativeFunctionReceiver
{
public:
    typedef void (*Function)();

    virtual ~NativeFunctionReceiver() {}
    virtual void SetFunction(uint32_t identifier, Function function) = 0;
};
