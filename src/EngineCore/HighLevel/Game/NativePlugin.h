#pragma once
#include <cstdint>

class NativeFunctionReceiver;
class NativePluginPackage;

// The object a native plug-in hands to the engine. Plug-ins are built apart from the engine,
// so the order of its virtual operations is part of the contract: the table into which the
// engine registers its native functions (null when the plug-in takes none), then its packages.
class NativePlugin
{
public:
    virtual ~NativePlugin() {}
    virtual NativeFunctionReceiver* GetNativeFunctionTable() { return nullptr; }
    virtual uint32_t                GetPackageCount() { return 0; }
    virtual NativePluginPackage*    GetPackageAt(uint32_t index) { return nullptr; }
};
