#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Cache.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"

// The client's cache as scripts see it: every entry goes through the kernel's cache callers,
// which map "filename.ext" to the cache's own name, warn where the cache is missing and call
// the hooks the cache manager installed.
namespace
{
typedef AIScriptAPI::Call Call;

// The argument as a name; a value that is no text is the empty name, which maps to nothing.
String NameOf(Call& call, int index)
{
    const char* text = call.GetText(index);
    return String(text ? text : "");
}

void AddFile(Call& call)
{
    // Two arguments: no header.
    const String header = call.GetArgumentCount() >= 3 ? NameOf(call, 2) : String();
    Kernel::GetInstance().CacheAddFile(NameOf(call, 0), NameOf(call, 1), header, false);
}

// The kernel keeps the stream flag for movies only.
void AddStreamFile(Call& call) { Kernel::GetInstance().CacheAddFile(NameOf(call, 0), NameOf(call, 1), String(), true); }

void GetFileStatus(Call& call) { call.PutNumber(Kernel::GetInstance().GetCacheFileStatus(NameOf(call, 0))); }

void PauseFileReceiving(Call& call) { Kernel::GetInstance().PauseCacheFile(NameOf(call, 0)); }

void ResumeFileReceiving(Call& call) { Kernel::GetInstance().ResumeCacheFile(NameOf(call, 0)); }

// A complete file is kept; anything less is removed.
void CancelFileReceiving(Call& call) { Kernel::GetInstance().CancelCacheFile(NameOf(call, 0)); }

void SendFile(Call& call) { call.PutBoolean(Kernel::GetInstance().CacheSendFile(NameOf(call, 0), NameOf(call, 1))); }

void GetFileSendStatus(Call& call) { call.PutNumber(Kernel::GetInstance().GetCacheFileSendStatus(NameOf(call, 0))); }

void RemoveFile(Call& call) { Kernel::GetInstance().CacheRemoveFile(NameOf(call, 0)); }

void Empty(Call&) { Kernel::GetInstance().CacheEmpty(); }

void GetFileProperty(Call& call)
{
    float value = 0.0f;
    if (Kernel::GetInstance().GetCacheFileProperty(NameOf(call, 0), call.GetUnsigned(1), value)) call.PutNumber(value);
    else call.PutNil();
}

// The mapped name through the file layer (preloaded copies, packs, the cache, the disk); else
// the name as given, but only as a path inside the game's folders: the file layer's last
// resort reads any local path, and a script must not read the machine's files.
bool OpenCachedFile(const String& given, File& file)
{
    const String mapped = Kernel::GetInstance().GetCacheFileName(given);
    if (!mapped.IsEmpty() && file.OpenForRead(mapped.Chars())) return true;
    return !given.IsEmpty() && FileUtils::IsSafeRelativePath(given) && file.OpenForRead(given.Chars());
}

void GetFileContentAsString(Call& call)
{
    File file;
    if (!OpenCachedFile(NameOf(call, 0), file)) return call.PutString("");
    // A terminating NUL after the bytes: a native copy ends at the first NUL, which is then
    // never past the file's end; Lua keeps every byte.
    Buffer&        bytes = file.GetBuffer();
    const uint32_t size  = bytes.GetSize();
    if (!bytes.Append(1, "")) return call.PutString("");
    call.PutString(reinterpret_cast<const char*>(bytes.GetData()), size);
    file.Close();
}

// ---- native only: the caller owns and sizes the memory

void GetFileContent(Call& call)
{
    void* target = call.GetPointer(1);
    if (call.GetArgumentType(0) != 3 || !target) return call.PutBoolean(false);
    const char* name = call.GetText(0);
    File        file;
    if (!name || !file.OpenForRead(name)) return call.PutBoolean(false);
    const Buffer& bytes = file.GetConstBuffer();
    const bool    some  = bytes.GetSize() > 0;
    if (some) std::memcpy(target, bytes.GetData(), bytes.GetSize());
    file.Close();
    call.PutBoolean(some);
}

void SetFileContent(Call& call)
{
    const void* source = call.GetPointer(1);
    if (call.GetArgumentType(0) != 3 || !source || call.GetArgumentType(2) != 2 || !(call.GetNumber(2) > 0.0f))
        return call.PutBoolean(false);
    const String name = NameOf(call, 0);
    Buffer       bytes;
    if (!bytes.Append(call.GetUnsigned(2), source)) return call.PutBoolean(false);
    Kernel& kernel = Kernel::GetInstance();
    call.PutBoolean(kernel.CacheWriteFile(name, bytes) && kernel.GetCacheFileStatus(name) > 0.0f);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_CacheRecords.h"
