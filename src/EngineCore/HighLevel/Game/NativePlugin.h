#pragma once

// The object a native plug-in hands to the engine. Plug-ins are built apart from the engine,
// so the order of its virtual operations is part of the contract; the game's plug-in
// registration adds them as it calls them.
class NativePlugin
{
public:
    virtual ~NativePlugin() {}
};
