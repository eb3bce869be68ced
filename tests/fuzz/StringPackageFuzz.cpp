// Bytes split at their first zero into a text and a second text, handed to the string package's
// native bindings: format (the second text as the format, the text and numbers as arguments),
// the HTML and URL codings, hexadecimal Base64, pattern search (the second text, short, as the
// pattern), replace and explode into a table. Nothing may read or write outside the texts, and
// decoding an encoded URL must give the text back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

namespace
{
typedef VekX::AIVariable Value;

constexpr size_t kMatchedTextLength = 256;
constexpr size_t kPatternLength     = 6;

// A current game whose handle table names one table value.
struct World
{
    Game*      game = nullptr;
    AIVariable table;
    uint32_t   handle = 0;
};

World& Get()
{
    static World* world = [] {
        FuzzFolder::Get();
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(1)) std::abort();
        Log::SetEnabled(false);
        World* w = new World;
        w->game  = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(w->game);
        AIVariable::SetType(w->table, AIVariable::kTypeTable);
        w->handle = w->game->GetScriptHost()->RegisterHandle(AIScriptHost::kHandleTable, w->table.GetTable(), false);
        return w;
    }();
    return *world;
}

Value Text(const char* text)
{
    Value v;
    v.SetString(text);
    return v;
}

Value Number(float number)
{
    Value v;
    v.SetNumber(number);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Replacing every byte of a text by the text grows it by its square: small inputs keep that
    // within memory.
    if (size > 4096) return 0;
    World& world = Get();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t      split  = input.find('\0');
    const std::string text   = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1).c_str();
    float             number = 0.0f;
    std::memcpy(&number, data, size < sizeof number ? size : sizeof number);

    Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
    Value out[4];
    Value handle;
    handle.SetHandle(world.handle);

    const Value format[] = {Text(second.c_str()), Text(text.c_str()), Number(number), Text(second.c_str()), Number(-number)};
    NativeAPI::string_format(5, format, out);
    // A format reading past the arguments it was given reads them as missing.
    NativeAPI::string_format(2, format, out);

    const Value one[] = {Text(text.c_str()), Value()};
    NativeAPI::string_decodeHTML(1, one, out);
    NativeAPI::string_encodeHTML(1, one, out);
    NativeAPI::string_decodeURL(1, one, out);

    Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);
    NativeAPI::string_encodeURL(1, one, out);
    const char* coded   = out[0].GetStringText();
    const Value again[] = {Text(coded)};
    NativeAPI::string_decodeURL(1, again, out);
    if (coded && std::strcmp(out[0].GetStringText() ? out[0].GetStringText() : "", text.c_str()) != 0) std::abort();

    Value hexadecimal[] = {Text(text.c_str()), Value()};
    hexadecimal[1].SetBoolean(true);
    NativeAPI::string_encodeBase64(2, hexadecimal, out);

    // The matcher backtracks as Lua's does: its work grows with the text's length to the power
    // of the pattern's quantified items, so both are kept short here.
    const std::string matched = text.substr(0, kMatchedTextLength), pattern = second.substr(0, kPatternLength);
    const Value       search[] = {Text(matched.c_str()), Text(pattern.c_str()), Number(number)};
    NativeAPI::string_findFirstMatching(3, search, out);
    const Value replace[] = {Text(text.c_str()), Text(second.c_str()), Text(text.c_str())};
    NativeAPI::string_replace(3, replace, out);
    const Value explode[] = {Text(text.c_str()), handle, Text(second.c_str())};
    NativeAPI::string_explode(3, explode, out);
    world.table.GetTable()->RemoveAll(true);
    return 0;
}
