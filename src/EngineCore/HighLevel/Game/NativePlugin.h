#pragma once
#include <cstdint>

class AudioBackend;
class NativeFunctionReceiver;
class NativePluginPackage;

// The object a native plug-in hands to the engine. Plug-ins are built apart from the engine,
// so the order of its virtual operations is part of the contract: after the destructor's two
// slots come the SDK version and the contents folder (slots 2 and 3), the script host's three
// (the table into which the engine registers its native functions, null when the plug-in takes
// none, then its packages), the platform values and contexts, the engine events, and the
// plug-in's audio back-ends (slots 12 and 13). Never reorder or insert: add at the end only.
class NativePlugin
{
public:
    virtual ~NativePlugin() {}
    // The SDK the plug-in was built with; the engine gates every later call on it.
    virtual uint32_t                GetSDKVersion() { return 0; }
    // The plug-in's "Contents" folder, handed over once at registration.
    virtual void                    SetContentsDirectory(const char* path) { (void)path; }
    virtual NativeFunctionReceiver* GetNativeFunctionTable() { return nullptr; }
    virtual uint32_t                GetPackageCount() { return 0; }
    virtual NativePluginPackage*    GetPackageAt(uint32_t index) { (void)index; return nullptr; }
    virtual void                    SetPlatformValueA(uint32_t value) { (void)value; }
    virtual void                    SetGraphicsContext(void* context) { (void)context; }
    virtual void                    SetSoundContext(void* context) { (void)context; }
    // One of the engine's fixed event identifiers; the two further arguments are always null.
    virtual void                    OnEngineEvent(uint32_t event, void* first, void* second) { (void)event; (void)first; (void)second; }
    virtual void                    SetPlatformValueB(uint32_t value) { (void)value; }
    virtual uint32_t                GetAudioBackendCount() { return 0; }
    virtual AudioBackend*           GetAudioBackendAt(uint32_t index) { (void)index; return nullptr; }
};
