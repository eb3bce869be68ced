#include "EngineCore/HighLevel/AI/API/AIScriptAPI_System.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include <cstdio>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/LocationService.h"
#include "EngineCore/LowLevel/Core/DateRecord.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/StorageManager.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

// The platform and the client as scripts see them. Every answer comes from the engine's
// services (system information, the graphics device, the kernel and its hooks, the file
// layer); the package keeps nothing of its own.
namespace
{
typedef AIScriptAPI::Call Call;

const char* const kRefusedListing = "system.%s : '%s' is outside the game's folders, not listed";

// Client kinds of system.getClientType, and the kernel's host kinds they come from.
constexpr uint32_t kClientStandalone = 0;
constexpr uint32_t kClientEmbedded   = 1;
constexpr uint32_t kClientEditor     = 2;
constexpr int32_t  kHostEditor       = 0;
constexpr int32_t  kHostPlayer       = 1;

// A host function takes and fills at most this many values.
constexpr uint32_t kClientFunctionSlots = 32;

GFXDevice* Device() { return Kernel::GetInstance().GetGFXDevice(); }

// ---- operating system and device

void GetOSType(Call& call) { call.PutSigned(SystemInfo::GetOSType()); }

void GetOSVersion(Call& call)
{
    int32_t major = 0, minor = 0, patch = 0;
    SystemInfo::GetOSVersion(major, minor, patch);
    call.PutSigned(major);
    call.PutSigned(minor);
    call.PutSigned(patch);
}

void GetOSVersionString(Call& call) { call.PutString(SystemInfo::GetOSVersionString()); }
void GetOSLanguage(Call& call) { call.PutSigned(SystemInfo::GetOSLanguage()); }
void GetDeviceUniqueIdentifier(Call& call) { call.PutString(SystemInfo::GetDeviceIdentifier()); }
void GetDeviceModel(Call& call) { call.PutString(SystemInfo::GetDeviceModel()); }
void GetDeviceName(Call& call) { call.PutString(SystemInfo::GetDeviceName()); }

// ---- graphics device and screen

void GetGPUModelDescription(Call& call)
{
    const GFXDevice* device = Device();
    call.PutString(device ? device->GetCaps().renderer : "");
}

void GetGPUDriverDescription(Call& call)
{
    const GFXDevice* device = Device();
    call.PutString(device ? device->GetCaps().version : "");
}

// Whether the device offers what the capability code names (the package's kGPUCapability
// constants). Every flag is clear until the device has read its capabilities.
bool HasGPUCapability(const GFXDevice& device, uint32_t code)
{
    const GFXDeviceCaps& caps        = device.GetCaps();
    const bool           fragment    = device.HasCapability(GFXDevice::kCapGeneratedFragmentPrograms);
    const bool           offscreen   = device.HasCapability(GFXDevice::kCapFramebufferObjects);
    const bool           anyFormat   = caps.effectBufferFormats[0] || caps.effectBufferFormats[1];
    const bool           filters     = offscreen && fragment && anyFormat;
    // The device keeps no effect state that turns depth-based effects off: they follow the
    // capability alone.
    const bool           depthFilters = filters && device.HasCapability(GFXDevice::kCapDepthTextures) && caps.depthEffects;
    switch (code)
    {
    case 0: return caps.hardwareRendering != 0;
    case 1: return device.HasCapability(GFXDevice::kCapGeneratedVertexPrograms);
    case 2: return fragment;
    case 5: return offscreen && caps.shadowMaps;
    case 7:
    case 11:
    case 13: return depthFilters;
    case 9: return device.HasCapability(GFXDevice::kCapOcclusionQueries);
    case 14: return device.GetBackEnd() == 1 && fragment && caps.effectBufferFormats[0];
    case 16: return device.HasCapability(GFXDevice::kCapAnisotropicFiltering);
    case 18: return caps.ambientOcclusion && filters;
    case 20: return filters && caps.colorGrading;
    case 3:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 15:
    case 17:
    case 19: return filters;
    default: return false;
    }
}

void GetGPUCapability(Call& call)
{
    // A negative code names no capability (it does not stand for capability 0).
    const GFXDevice* device = Device();
    call.PutBoolean(device && call.GetSigned(0) >= 0 && HasGPUCapability(*device, call.GetUnsigned(0)));
}

void GetSupportedScreenResolutionCount(Call& call)
{
    const GFXDevice* device = Device();
    call.PutUnsigned(device ? device->GetValidDisplayModes().GetCount() : 0);
}

void GetSupportedScreenResolutionAt(Call& call)
{
    const GFXDevice* device = Device();
    const uint32_t   index  = call.GetUnsigned(0);
    if (!device || index >= device->GetValidDisplayModes().GetCount())
    {
        call.PutNil();
        call.PutNil();
        return;
    }
    const uint32_t mode = device->GetValidDisplayModes()[index];
    call.PutUnsigned(mode & 0xFFFF);
    call.PutUnsigned(mode >> 16);
}

void GetCurrentScreenResolution(Call& call)
{
    const GFXDevice* device = Device();
    uint16_t         width = 0, height = 0;
    if (!device || !device->GetCurrentScreenResolution(width, height))
    {
        call.PutNil();
        call.PutNil();
        return;
    }
    call.PutUnsigned(width);
    call.PutUnsigned(height);
}

void GetCurrentScreenPixelAspectRatio(Call& call)
{
    const GFXDevice* device = Device();
    call.PutNumber(device ? device->GetPixelAspectRatio() : 0.0f);
}

// ---- the client

void GetClientType(Call& call)
{
    const Kernel& kernel = Kernel::GetInstance();
    if (kernel.GetRunMode() == kHostEditor) call.PutUnsigned(kClientEditor);
    else if (kernel.GetRunMode() == kHostPlayer && kernel.IsEmbedded()) call.PutUnsigned(kClientEmbedded);
    else call.PutUnsigned(kClientStandalone);
}

void GetClientConfigString(Call& call)
{
    const char*   name  = call.GetText(0);
    const String* value = name ? Kernel::GetInstance().GetClientOption(String(name)) : nullptr;
    if (value) call.PutString(value->Chars());
    else call.PutNil();
}

// A result the host wrote, handed on by its tag; false for a tag no script value has, which
// ends the results. A string's text lives in the host's memory: it is copied (native) or
// pushed (Lua) here, while the host's array is still at hand.
bool PutClientResult(Call& call, const VekX::AIVariable& value)
{
    switch (value.GetTag())
    {
    case VekX::AIVariable::kTagNil: call.PutNil(); return true;
    case VekX::AIVariable::kTagNumber: call.PutNumber(VekX::AIVariable::ToNumber(&value)); return true;
    case VekX::AIVariable::kTagString: call.PutString(VekX::AIVariable::ToString(&value)); return true;
    case VekX::AIVariable::kTagBoolean: call.PutBoolean(value.GetBoolean()); return true;
    case VekX::AIVariable::kTagHandle: call.PutHandle(value.GetHandle()); return true;
    default: return false;
    }
}

void CallClientFunction(Call& call)
{
    const char*                     name     = call.GetText(0);
    const Kernel::ClientFunction*   function = name ? Kernel::GetInstance().FindClientFunction(String(name)) : nullptr;
    if (!function || !function->function) return;

    VekX::AIVariable arguments[kClientFunctionSlots], results[kClientFunctionSlots];
    uint32_t         count = call.GetArgumentCount() > 1 ? uint32_t(call.GetArgumentCount() - 1) : 0;
    if (count > kClientFunctionSlots) count = kClientFunctionSlots;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int index = int(i) + 1;
        switch (call.GetArgumentType(index))
        {
        case VekX::AIVariable::kArgumentBoolean: arguments[i].SetBoolean(call.GetBoolean(index)); break;
        case VekX::AIVariable::kArgumentNumber: arguments[i].SetNumber(call.GetNumber(index)); break;
        case VekX::AIVariable::kArgumentString: arguments[i].SetString(call.GetText(index)); break;
        case VekX::AIVariable::kArgumentHandle: arguments[i].SetHandle(call.GetHandle(index)); break;
        default: arguments[i].SetNil(); break; // nil, and Lua tables and functions
        }
    }
    // Only 32 result slots exist, whatever count the host reports; a negative one is none.
    const int32_t reported = int32_t(function->function(count, arguments, results));
    const uint32_t written = reported < 0 ? 0 : (uint32_t(reported) > kClientFunctionSlots ? kClientFunctionSlots : uint32_t(reported));
    for (uint32_t i = 0; i < written; ++i)
        if (!PutClientResult(call, results[i])) break;
}

// ---- platform services that this platform lacks or answers itself

void SetWakeLock(Call& call) { SystemInfo::SetWakeLock(call.GetBoolean(0)); }
void GetClipboardText(Call& call) { call.PutString(SystemInfo::GetClipboardText()); }
void SetClipboardText(Call& call) { SystemInfo::SetClipboardText(call.GetText(0)); }

// The storage manager answers both (there is none here); no free-space figure either.
void HasPersistentStorageManager(Call& call) { call.PutBoolean(StorageManager::IsAvailable()); }
// Any argument hands the first two numbers to the file layer, which keeps them; a third (a
// boolean) is not used.
void OpenPersistentStorageManager(Call& call)
{
    if (call.GetArgumentCount() > 0) FileUtils::SetPersistentStorageParameters(call.GetUnsigned(0), call.GetUnsigned(1));
    call.PutBoolean(StorageManager::Open());
}
void GetDirectoryFreeSpace(Call& call) { call.PutNil(); }

// ---- clock

// The local date and time, or false (every field 0) when the clock cannot be read.
bool LocalTime(DateRecord& date)
{
    std::memset(&date, 0, sizeof date);
    return SystemInfo::GetLocalDateTime(date);
}

void GetYear(Call& call)
{
    DateRecord date;
    call.PutUnsigned(LocalTime(date) ? uint32_t(date.year) + 1900 : 0);
}

void GetMonth(Call& call)
{
    DateRecord date;
    LocalTime(date);
    call.PutUnsigned(date.month);
}

void GetDayOfMonth(Call& call)
{
    DateRecord date;
    LocalTime(date);
    call.PutUnsigned(date.day);
}

void GetDayOfWeek(Call& call)
{
    DateRecord date;
    LocalTime(date);
    call.PutUnsigned(date.weekday);
}

void GetTimeOfDay(Call& call)
{
    DateRecord date;
    LocalTime(date);
    call.PutUnsigned(uint32_t(date.hour) * 3600 + uint32_t(date.minute) * 60 + date.second);
}

void GetUnixTimestampString(Call& call)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", long(SystemInfo::GetUnixTime()));
    call.PutString(text);
}

// ---- location and heading

LocationService* Location() { return Kernel::GetInstance().GetLocationService(); }

void AreLocationUpdatesSupported(Call& call)
{
    LocationService* location = Location();
    call.PutBoolean(location && location->AreLocationUpdatesSupported());
}

void AreLocationUpdatesEnabled(Call& call)
{
    LocationService* location = Location();
    call.PutBoolean(location && location->AreLocationUpdatesEnabled());
}

void EnableLocationUpdates(Call& call)
{
    LocationService* location = Location();
    call.PutBoolean(location && location->EnableLocationUpdates(call.GetBoolean(0)));
}

void GetLastKnownLocation(Call& call)
{
    LocationService* location = Location();
    const Vector3    where    = location ? location->GetLastKnownLocation() : Vector3(0.0f, 0.0f, 0.0f);
    call.PutNumber(where.x);
    call.PutNumber(where.y);
    call.PutNumber(where.z);
}

void AreHeadingUpdatesSupported(Call& call)
{
    LocationService* location = Location();
    call.PutBoolean(location && location->AreHeadingUpdatesSupported());
}

void AreHeadingUpdatesEnabled(Call& call)
{
    LocationService* location = Location();
    call.PutBoolean(location && location->AreHeadingUpdatesEnabled());
}

void EnableHeadingUpdates(Call& call)
{
    LocationService* location = Location();
    call.PutBoolean(location && location->EnableHeadingUpdates(call.GetBoolean(0)));
}

void GetLastKnownHeading(Call& call)
{
    LocationService* location = Location();
    call.PutNumber(location ? location->GetLastKnownHeading() : -1.0f);
}

void GetLastKnownTrueHeading(Call& call)
{
    LocationService* location = Location();
    call.PutNumber(location ? location->GetLastKnownTrueHeading() : -1.0f);
}

// ---- URLs and packs

String TextOf(Call& call, int index)
{
    const char* text = call.GetText(index);
    return String(text ? text : "");
}

void OpenURL(Call& call) { Kernel::GetInstance().OpenURL(TextOf(call, 0), TextOf(call, 1)); }
void Install(Call& call) { Kernel::GetInstance().InstallPack(TextOf(call, 0)); }
void IsInstalled(Call& call) { call.PutBoolean(Kernel::GetInstance().IsInstalled(TextOf(call, 0))); }
void GetInstallationStatus(Call& call) { call.PutNumber(Kernel::GetInstance().GetInstallationStatus(TextOf(call, 0))); }
void Launch(Call& call) { call.PutBoolean(Kernel::GetInstance().LaunchPack(TextOf(call, 0), TextOf(call, 1))); }

// ---- directories and listings

// The directories as scripts are given them: '/' for every '\'.
typedef bool (*DirectoryQuery)(String& path);

void PutDirectory(Call& call, DirectoryQuery query)
{
    String path;
    query(path);
    path.ReplaceChar('\\', '/');
    call.PutString(path.Chars());
}

void GetHomeDirectory(Call& call) { PutDirectory(call, &SystemInfo::GetHomeDirectory); }
void GetDocumentsDirectory(Call& call) { PutDirectory(call, &SystemInfo::GetDocumentsDirectory); }
void GetPicturesDirectory(Call& call) { PutDirectory(call, &SystemInfo::GetPicturesDirectory); }

// Whether the path names no "." or ".." element.
bool HasNoDotElements(const String& path)
{
    const char* text  = path.Chars();
    uint32_t    start = 0;
    for (uint32_t i = 0; i <= path.GetLength(); ++i)
    {
        if (i != path.GetLength() && text[i] != '/' && text[i] != '\\') continue;
        const uint32_t length = i - start;
        if ((length == 1 && text[start] == '.') || (length == 2 && text[start] == '.' && text[start + 1] == '.')) return false;
        start = i + 1;
    }
    return true;
}

// Whether the directory is the folder or lies below it.
bool IsAtOrBelow(const String& directory, String folder)
{
    folder.ReplaceChar('\\', '/');
    uint32_t length = folder.GetLength();
    while (length > 1 && folder[length - 1] == '/') --length;
    if (!length || directory.GetLength() < length || std::strncmp(directory.Chars(), folder.Chars(), length) != 0) return false;
    return directory.GetLength() == length || folder[length - 1] == '/' || directory[length] == '/';
}

// Scripts list only the folders this package reports to them (home, documents, pictures and
// what lies below) and the game's own data folders; anything else would show them the names
// of the whole file system.
bool IsListable(const String& directory)
{
    if (directory.IsEmpty() || !HasNoDotElements(directory)) return false;
    String folder;
    if (SystemInfo::GetHomeDirectory(folder) && IsAtOrBelow(directory, folder)) return true;
    if (SystemInfo::GetDocumentsDirectory(folder) && IsAtOrBelow(directory, folder)) return true;
    if (SystemInfo::GetPicturesDirectory(folder) && IsAtOrBelow(directory, folder)) return true;
    const Kernel& kernel = Kernel::GetInstance();
    if (IsAtOrBelow(directory, kernel.GetDataPath())) return true;
    const Game* game = kernel.GetCurrentGame();
    return game && IsAtOrBelow(directory, game->GetDataFolder());
}

// Appends the names to the script table as strings, after its elements; true when at least
// one was appended. A table that cannot grow keeps what it has.
bool AppendNames(AIVariable::Table& table, const FileUtils::StringList& names)
{
    uint32_t appended = 0;
    for (const String& name : names)
    {
        const uint32_t index = table.AddEmpty();
        if (index == AIVariable::Table::kInvalidIndex) break;
        table[index].SetString(name);
        ++appended;
    }
    return appended != 0;
}

void FindDirectories(Call& call)
{
    auto* table = static_cast<AIVariable::Table*>(call.GetTarget(0, AIScriptHost::kHandleTable));
    if (!table) return call.PutBoolean(false);
    String directory;
    FileUtils::NormalizeURL(TextOf(call, 1), directory);
    if (!IsListable(directory))
    {
        Log::WarningF(kLogChannelScripting, kRefusedListing, "findDirectories", directory.Chars());
        return call.PutBoolean(false);
    }
    FileUtils::StringList names;
    FileUtils::FindDirectories(directory, names);
    call.PutBoolean(AppendNames(*table, names));
}

void FindFiles(Call& call)
{
    auto* table = static_cast<AIVariable::Table*>(call.GetTarget(0, AIScriptHost::kHandleTable));
    if (!table) return call.PutBoolean(false);
    // The filter joins the directory before normalising, so the directory that is listed is
    // the pattern's part up to its last '/', whatever the filter holds.
    String pattern = TextOf(call, 1);
    pattern.AppendChar('/');
    pattern.AppendCString(TextOf(call, 2).Chars());
    FileUtils::NormalizeURL(pattern);
    const uint32_t slash     = pattern.FindLast("/");
    const String   directory = slash == String::kNotFound ? String() : String::Left(pattern, slash);
    if (!IsListable(directory))
    {
        Log::WarningF(kLogChannelScripting, kRefusedListing, "findFiles", directory.Chars());
        return call.PutBoolean(false);
    }
    FileUtils::StringList names;
    FileUtils::FindFiles(pattern, names);
    call.PutBoolean(AppendNames(*table, names));
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SystemRecords.h"
