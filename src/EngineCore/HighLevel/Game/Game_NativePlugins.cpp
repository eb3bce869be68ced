// Native plug-ins of a game: the ones linked into the player register from the static
// registry, the others from a folder below the game's plug-in folder described by a manifest.
// Engine events reach every registered plug-in recent enough to take them.
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/NativeLibrary.h"
#include "EngineCore/LowLevel/Core/Signature.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/VekX/NativePluginRegistry.h"

namespace
{
// SDK versions from which a plug-in takes each hand-over, and past which it is newer than
// this engine.
constexpr uint32_t kVersionPlatformValueA  = 0x01090005; // above
// These limits are compared with the plug-in's own SDK version. One built with 0x01090009 gets
// platform value A, the contexts and the engine events, but neither platform value B nor a call
// for audio back-ends.
constexpr uint32_t kVersionContexts        = 0x01090008; // above
constexpr uint32_t kVersionEngineEvents    = 0x01090009; // at least
constexpr uint32_t kVersionPlatformValueB  = 0x010900FF; // above
constexpr uint32_t kVersionAudioBackends   = 0x010901FF; // above
constexpr uint32_t kVersionNewestKnown     = 0x01090200; // above: a newer SDK

constexpr const char* kPlatformName     = "BlackBerry";
constexpr const char* kContentsFolder   = "Contents";
constexpr const char* kManifestFileName = "Manifest.xml";
constexpr const char* kEntryPointName   = "GetPlugin";
constexpr uint32_t    kStrictCertificates = 1;

constexpr const char* kPemBegin = "-----BEGIN CERTIFICATE-----\n";
constexpr const char* kPemEnd   = "\n-----END CERTIFICATE-----\n";

// The form of the function a library exports under kEntryPointName. The cast from the looked-up
// symbol cannot verify it, so plug-in and engine have to agree on it.
typedef NativePlugin* (*GetPluginFunction)();

// Lists the events plug-ins may receive. An event added to Game has to be added here too, or
// NotifyPlugins drops it.
bool IsEngineEvent(uint32_t event)
{
    switch (event)
    {
    case Game::kPluginEventStart:
    case Game::kPluginEventPause:
    case Game::kPluginEventResume:
    case Game::kPluginEventStop:
    case Game::kPluginEventUpdateBegin:
    case Game::kPluginEventUpdateEnd:
    case Game::kPluginEventBeforeRender:
    case Game::kPluginEventAfterRender:
        return true;
    default:
        return false;
    }
}

// The first "platform" for this one that names no tool set.
XMLNode* ChoosePlatform(const XMLNode* files)
{
    for (XMLNode* p = files->FindChild("platform"); p; p = p->GetNextSibling("platform"))
    {
        const XMLAttribute* type = p->FindAttribute("type");
        if (type && type->GetValue() == kPlatformName && !p->FindAttribute("toolset")) return p;
    }
    return nullptr;
}

// The first arch with a type wins, whatever that type says, so the order in the manifest decides.
XMLNode* ChooseArch(const XMLNode* platform)
{
    for (XMLNode* a = platform->FindChild("arch"); a; a = a->GetNextSibling("arch"))
        if (a->FindAttribute("type")) return a;
    return nullptr;
}
} // namespace

bool Game::IsSafePluginPathPart(const String& part)
{
    // A part must be non-empty and hold no slash, backslash or double dot: "physics" passes, while
    // "a/b", ".." and "v1..2" are refused.
    return !part.IsEmpty() && part.FindFirstOf("/\\") == String::kNotFound && part.Find("..") == String::kNotFound;
}

// Each hand-over depends on the version, so a plug-in built with an older SDK is not called for
// values introduced after it. Both ways of registering call this before the script host gets the
// plug-in.
void Game::HandOverPlatformValues(NativePlugin* plugin, uint32_t version)
{
    // This platform has no values or native contexts to give: every hand-over is null.
    if (version > kVersionPlatformValueA) plugin->SetPlatformValueA(SystemInfo::GetPluginValueA());
    if (version > kVersionContexts)
    {
        GFXDevice* graphics = GFXDevice::GetActive();
        plugin->SetGraphicsContext(graphics ? graphics->GetNativeContext() : nullptr);
        SNDDevice* sound = Kernel::GetInstance().GetSNDDevice();
        plugin->SetSoundContext(sound ? sound->GetNativeAudioContext() : nullptr);
    }
    if (version > kVersionPlatformValueB) plugin->SetPlatformValueB(SystemInfo::GetPluginValueB());
}

void Game::NotifyPlugins(uint32_t event)
{
    if (!IsEngineEvent(event)) return;
    for (uint32_t i = 0; i < m_nativePlugins.GetCount(); ++i)
    {
        NativePlugin* plugin = m_nativePlugins.GetValueAt(i).plugin;
        // The plug-in is null while RegisterNativePlugin is still loading it, as its table entry
        // is made first.
        if (!plugin || plugin->GetSDKVersion() < kVersionEngineEvents) continue;
        plugin->OnEngineEvent(event, nullptr, nullptr);
    }
}

// Goes on after a failure, so one bad plug-in does not keep the others out; the result is false if
// at least one failed. The linked ones go first: a reference of the same name is then found in the
// table, and no library is opened for it.
bool Game::RegisterNativePlugins()
{
    const uint32_t count = NativePluginRegistry::GetCount();
    Log::MessageF(kLogChannelLoadSave, "Found %d statically linked native plugin", int32_t(count));
    bool all = true;
    for (uint32_t i = 0; i < count; ++i)
        if (!RegisterStaticNativePlugin(i)) all = false;
    for (uint32_t i = 0; i < m_pluginReferences.GetCount(); ++i)
        if (!RegisterNativePlugin(m_pluginReferences[i])) all = false;
    return all;
}

// The instance already exists in the program, so the entry gets a plug-in but no library, and
// UnregisterNativePlugins has nothing to close for it.
bool Game::RegisterStaticNativePlugin(uint32_t index)
{
    const char*   identifier = NativePluginRegistry::GetIdentifierAt(index);
    NativePlugin* plugin     = NativePluginRegistry::GetPluginAt(index);
    if (!identifier || !identifier[0])
    {
        Log::WarningF(kLogChannelLoadSave, "Failed to register statically linked native plugin %d : no identifier found.", int32_t(index));
        return false;
    }
    if (!plugin)
    {
        Log::WarningF(kLogChannelLoadSave, "Failed to register statically linked native plugin %d (%s) : no instance found.", int32_t(index),
                      identifier);
        return false;
    }
    // A newer SDK is reported but does not stop the registration.
    if (plugin->GetSDKVersion() > kVersionNewestKnown)
        Log::WarningF(kLogChannelLoadSave, "Statically linked native plugin file %d (%s) has been compiled with a more recent SDK version",
                      int32_t(index), identifier);
    // For an identifier "abc" this gives the plug-in folder followed by "abc/Contents", without a
    // closing slash.
    String contents(m_nativePluginFolder);
    contents.AppendCString(identifier);
    contents.AppendChar('/');
    contents.AppendCString(kContentsFolder);
    // The folder and the platform values are given before AddNativePlugin, so the plug-in has them
    // by the time the script host takes it.
    plugin->SetContentsDirectory(contents.Chars());
    HandOverPlatformValues(plugin, plugin->GetSDKVersion());
    NativePluginEntry entry;
    entry.plugin = plugin;
    entry.name.AssignCString(identifier);
    // Without a script host nothing is registered. The table comes last, so a plug-in the host
    // refuses gets no entry.
    if (m_scriptHost && m_scriptHost->AddNativePlugin(plugin) && m_nativePlugins.Add(entry.name, entry))
    {
        if (plugin->GetSDKVersion() > kVersionAudioBackends)
            if (SNDDevice* sound = Kernel::GetInstance().GetSNDDevice()) sound->RegisterAudioBackends(plugin);
        Log::MessageF(kLogChannelLoadSave, "Registered statically linked native plugin %d (%s)", int32_t(index), identifier);
        return true;
    }
    Log::WarningF(kLogChannelLoadSave, "Could not register statically linked native plugin %d (%s)", int32_t(index), identifier);
    return false;
}

// Makes a table entry, reads the manifest, opens the library and asks its entry point for the
// plug-in, then hands over the platform's values and offers it to the script host. A failure at
// any of these steps after the entry is made ends in the common clean-up at the bottom.
bool Game::RegisterNativePlugin(const String& name)
{
    // The name comes from the game file or a script and becomes part of a path to code.
    if (!IsSafePluginPathPart(name))
    {
        Log::WarningF(kLogChannelLoadSave, "Refused native plugin name : %s", name.Chars());
        return false;
    }
    // A second request for the same name succeeds without loading again. This also ends a nested
    // request made while the plug-in is still being loaded.
    if (m_nativePlugins.Get(name)) return true;
    if (!m_nativePlugins.AddEmpty(name)) return false;

    String folder(m_nativePluginFolder);
    folder.Append(name);
    folder.AppendChar('/');
    // For a plug-in "abc" whose manifest names "x.so", the manifest is "abc/Manifest.xml" and the
    // library "abc/Contents/BlackBerry/x.so", both below the plug-in folder.
    const String contents = String::ConcatCString(folder, kContentsFolder);
    const String manifest = String::ConcatCString(folder, kManifestFileName);

    bool   registered = false;
    String pluginName, libraryName;
    if (ReadNativePluginManifest(manifest, pluginName, libraryName))
    {
        String libraryPath(contents);
        libraryPath.AppendChar('/');
        libraryPath.AppendCString(kPlatformName);
        libraryPath.AppendChar('/');
        libraryPath.Append(libraryName);
        // Refers into the table, so it holds as long as the table does not change. The clean-up
        // looks the entry up again instead of using this.
        NativePluginEntry& entry = *m_nativePlugins.Get(name);
        entry.library            = VEK_NEW(NativeLibrary, kMemoryTagNone);
        // Platforms without a run-time loader never look for the file.
        if (!entry.library || !NativeLibrary::IsLoadingSupported() || !entry.library->Open(libraryPath))
            Log::WarningF(kLogChannelLoadSave, "Could not open native plugin file : %s", libraryPath.Chars());
        else if (GetPluginFunction getPlugin = reinterpret_cast<GetPluginFunction>(entry.library->FindSymbol(kEntryPointName)))
        {
            NativePlugin* plugin = getPlugin();
            entry.plugin         = plugin;
            // The name from the manifest, used in messages. The table's key remains the folder
            // name passed in, and the two may differ.
            entry.name.Assign(pluginName);
            if (!plugin)
                Log::WarningF(kLogChannelLoadSave, "Could not register native plugin : %s", pluginName.Chars());
            else
            {
                const uint32_t version = plugin->GetSDKVersion();
                if (version > kVersionNewestKnown)
                    Log::WarningF(kLogChannelLoadSave, "Native plugin file has been compiled with a more recent SDK version : %s",
                                  libraryPath.Chars());
                plugin->SetContentsDirectory(contents.Chars());
                HandOverPlatformValues(plugin, version);
                // A missing script host counts as a refusal, and the library is closed again.
                const bool accepted = m_scriptHost && m_scriptHost->AddNativePlugin(plugin);
                if (accepted)
                {
                    // Audio back-ends are registered after the host has accepted the plug-in, so a
                    // refused one leaves none behind in a library about to be closed.
                    if (version > kVersionAudioBackends)
                        if (SNDDevice* sound = Kernel::GetInstance().GetSNDDevice()) sound->RegisterAudioBackends(plugin);
                    Log::MessageF(kLogChannelLoadSave, "Registered native plugin : %s", pluginName.Chars());
                    registered = true;
                }
                else
                    Log::WarningF(kLogChannelLoadSave, "Could not register native plugin : %s", pluginName.Chars());
            }
        }
        else
            Log::WarningF(kLogChannelLoadSave, "Could not find valid entry point in native plugin file : %s", libraryPath.Chars());
    }
    if (registered) return true;
    if (NativePluginEntry* entry = m_nativePlugins.Get(name))
    {
        if (entry->library)
        {
            entry->library->Close();
            VEK_DELETE(entry->library);
        }
        entry->name.Empty();
    }
    // The entry has to go: left in the table, it would make the next request for this name report
    // success without a plug-in.
    m_nativePlugins.Remove(name);
    return false;
}

// Follows manifest, plugin, files, platform and arch down to the library's file name, then looks
// at the certificate. The two output strings are written at the very end, so a failure leaves them
// untouched.
bool Game::ReadNativePluginManifest(const String& manifestPath, String& name, String& library) const
{
    const char* path = manifestPath.Chars();
    XMLObject   document;
    if (!document.CreateFromFile(path))
    {
        Log::WarningF(kLogChannelLoadSave, "Could not open or parse native plugin manifest file : %s", path);
        return false;
    }
    // Each step yields null when the one before did, so the single test of files covers the whole
    // chain, pluginName included.
    const XMLNode*      root       = document.GetDocument().FindChild("manifest");
    const XMLNode*      plugin     = root ? root->FindChild("plugin") : nullptr;
    const XMLAttribute* pluginName = plugin ? plugin->FindAttribute("name") : nullptr;
    const XMLNode*      files      = pluginName ? plugin->FindChild("files") : nullptr;
    if (!files)
    {
        Log::WarningF(kLogChannelLoadSave, "Malformed native plugin manifest file : %s", path);
        return false;
    }
    const XMLNode* platform = ChoosePlatform(files);
    if (!platform)
    {
        Log::WarningF(kLogChannelLoadSave, "No native library file found for this platform in native plugin manifest file : %s", path);
        return false;
    }
    const XMLNode* arch = ChooseArch(platform);
    if (!arch)
    {
        Log::WarningF(kLogChannelLoadSave, "No native library file found for this architecture in native plugin manifest file : %s", path);
        return false;
    }
    if (arch->GetValue().IsEmpty())
    {
        Log::WarningF(kLogChannelLoadSave, "Empty library file name for this platform/architecture in native plugin manifest file : %s", path);
        return false;
    }
    // The file name is joined to the plug-in's platform folder: it must stay inside it.
    if (!IsSafePluginPathPart(arch->GetValue()))
    {
        Log::WarningF(kLogChannelLoadSave, "Invalid library file name for this platform/architecture in native plugin manifest file : %s", path);
        return false;
    }

    // In this mode a missing, empty or invalid certificate refuses the plug-in. In the others the
    // manifest is still accepted.
    const bool     strict      = Kernel::GetInstance().GetCertificateMode() == kStrictCertificates;
    const XMLNode* certificate = plugin->FindChild("certificate");
    if (!certificate)
    {
        // A missing certificate is reported in every mode, an empty or invalid one just in strict
        // mode.
        Log::WarningF(kLogChannelLoadSave, "No certificate found in native plugin manifest file : %s", path);
        if (strict) return false;
    }
    else if (certificate->GetValue().IsEmpty())
    {
        if (strict)
        {
            Log::WarningF(kLogChannelLoadSave, "Empty certificate found in native plugin manifest file : %s", path);
            return false;
        }
    }
    else
    {
        // The manifest holds the certificate's body without its BEGIN and END lines. Spaces are
        // taken out, so "AB CD" becomes "ABCD", and the two lines are put around it with the line
        // breaks that PEM text needs.
        String body(certificate->GetValue());
        body.Replace(String(" "), String());
        String pem(kPemBegin);
        pem.Append(body);
        pem.AppendCString(kPemEnd);
        if (Signature::ValidateCertificate(pem.Chars(), pem.GetLength(), true, false))
            Log::MessageF(kLogChannelLoadSave, "Valid certificate found in native plugin manifest file : %s", path);
        else if (strict)
        {
            Log::WarningF(kLogChannelLoadSave, "Invalid certificate found in native plugin manifest file : %s", path);
            return false;
        }
    }
    library.Assign(arch->GetValue());
    name.Assign(pluginName->GetValue());
    return true;
}

// The order matters: the script host and the sound device drop what they hold of the plug-ins
// while the libraries are still open. Closing a library first could leave them with pointers into
// unloaded code.
void Game::UnregisterNativePlugins()
{
    // The plug-in objects belong to their libraries: they are neither called nor released.
    if (m_scriptHost) m_scriptHost->ClearNativePlugins();
    // The back-ends live in the libraries: let go of them (deactivating the current one) first.
    if (SNDDevice* sound = Kernel::GetInstance().GetSNDDevice()) sound->UnregisterAllAudioBackends();
    for (uint32_t i = 0; i < m_nativePlugins.GetCount(); ++i)
    {
        NativePluginEntry& entry = m_nativePlugins.GetValueAt(i);
        // Plug-ins linked into the program have no library and just lose their entry.
        if (entry.library)
        {
            entry.library->Close();
            VEK_DELETE(entry.library);
            // Keeps the entry from holding a deleted library until the table is emptied below.
            entry.library = nullptr;
        }
        Log::MessageF(kLogChannelLoadSave, "Unregistered native plugin file : %s", entry.name.Chars());
    }
    m_nativePlugins.Empty(true);
}
