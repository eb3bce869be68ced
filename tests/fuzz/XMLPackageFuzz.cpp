// The xml script package driven through its native entries: the input's text (up to its
// first zero byte) is parsed into one of two documents, then the remaining bytes choose a
// sequence of operations on the documents and on every element and attribute handle handed
// out so far, kept across removals and re-parses. Nothing may touch freed memory, and every
// text toString gives must parse back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzNativeEntries.h"

namespace
{
using namespace FuzzNativeEntries;

// Names the writer keeps (an empty name or one with markup is left out or cannot be read
// back, which the writer's own tests cover), and values that need escaping, backslashes
// before the closing character included.
const char* const kNames[]  = {"a", "b", "c", "xml", "n-1", "_x"};
const char* const kValues[] = {"", "v", "a<b&\"'>", "  \r\n", "]]>", "--", "C:\\dir\\", "\\\\", "&#92;\\"};

struct State
{
    std::vector<uint32_t> documents, elements, attributes;
    const uint8_t*        at;
    const uint8_t*        end;

    uint8_t Byte() { return at < end ? *at++ : 0; }
    uint32_t Pick(const std::vector<uint32_t>& from) { return from.empty() ? 0 : from[Byte() % from.size()]; }
};

// toString of the element; a text it gives parses back into a scratch document.
void CheckText(State& s, uint32_t element)
{
    Value text;
    Run(&NativeAPI::xml_toString, {Handle(element)}, nullptr, &text);
    if (text.GetTag() != Value::kTagString || !text.GetStringText() || !*text.GetStringText()) return;
    const std::string written = text.GetStringText();
    // A comment, section or instruction written alone is no document: only elements are read back.
    if (written.compare(0, 2, "<!") == 0 || written.compare(0, 2, "<?") == 0) return;
    Value scratch, parsed;
    Run(&NativeAPI::xml_newInstance, {}, nullptr, &scratch);
    Run(&NativeAPI::xml_createFromString, {scratch, Text(written.c_str())}, nullptr, &parsed);
    if (!parsed.GetBoolean())
    {
        std::fprintf(stderr, "written text does not parse back:\n%s\n", written.c_str());
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Game* game = [] {
        FuzzFolder::Get();
        Log::SetEnabled(false);
        Kernel& kernel = Kernel::GetInstance();
        kernel.Init(1);
        Game* g = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(g);
        return g;
    }();
    AIScriptHost* host = game ? game->GetScriptHost() : nullptr;
    if (!host || size > 1 << 16) return 0;

    const uint8_t*    zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const std::string text(reinterpret_cast<const char*>(data), zero ? size_t(zero - data) : size);
    State             s;
    s.at  = zero ? zero + 1 : data + size;
    s.end = data + size;

    for (int i = 0; i < 2; ++i) Run(&NativeAPI::xml_newInstance, {}, &s.documents);
    Run(&NativeAPI::xml_createFromString, {Handle(s.documents[0]), Text(text.c_str())});
    for (uint32_t d : s.documents) Run(&NativeAPI::xml_getRootElement, {Handle(d)}, &s.elements);

    for (int step = 0; step < 256 && s.at < s.end; ++step)
    {
        const uint8_t op = s.Byte() % 16;
        const uint32_t e = s.Pick(s.elements), other = s.Pick(s.elements), d = s.Pick(s.documents);
        const float    index = float(int(s.Byte()) - 2);
        const char*    name  = kNames[s.Byte() % (sizeof kNames / sizeof *kNames)];
        const char*    value = kValues[s.Byte() % (sizeof kValues / sizeof *kValues)];
        switch (op)
        {
        case 0: Run(&NativeAPI::xml_appendElementChild, {Handle(e), Text(name)}, &s.elements); break;
        case 1: Run(&NativeAPI::xml_insertElementChildAt, {Handle(e), Number(index), Text(name), Text(value)}, &s.elements); break;
        case 2: Run(&NativeAPI::xml_appendElementChildElement, {Handle(e), Handle(other)}, &s.elements); break;
        case 3: Run(&NativeAPI::xml_insertElementChildElementAt, {Handle(e), Number(index), Handle(other)}, &s.elements); break;
        case 4: Run(&NativeAPI::xml_removeElementChildAt, {Handle(e), Number(index)}); break;
        case 5: Run(&NativeAPI::xml_removeElementChild, {Handle(e), Handle(other)}); break;
        case 6: Run(&NativeAPI::xml_setElementName, {Handle(e), Text(name)}); break;
        case 7: Run(&NativeAPI::xml_setElementValue, {Handle(e), Text(value)}); break;
        case 8: Run(&NativeAPI::xml_appendElementAttribute, {Handle(e), Text(name), Text(value)}, &s.attributes); break;
        case 9: Run(&NativeAPI::xml_removeElementAttribute, {Handle(e), Handle(s.Pick(s.attributes))}); break;
        case 10: Run(&NativeAPI::xml_setAttributeValue, {Handle(s.Pick(s.attributes)), Text(value)}); break;
        case 11: Run(&NativeAPI::xml_copy, {Handle(d), Handle(s.Pick(s.documents))}); break;
        case 12: Run(&NativeAPI::xml_empty, {Handle(d)}); break;
        case 13:
        {
            // The text just written parsed into a document.
            Value written;
            Run(&NativeAPI::xml_toString, {Handle(e)}, nullptr, &written);
            const std::string copy = written.GetTag() == Value::kTagString && written.GetStringText() ? written.GetStringText() : "";
            Run(&NativeAPI::xml_createFromString, {Handle(d), Text(copy.c_str())});
            break;
        }
        case 14:
            Run(&NativeAPI::xml_getElementChildAt, {Handle(e), Number(index)}, &s.elements);
            Run(&NativeAPI::xml_getElementAttributeAt, {Handle(e), Number(index)}, &s.attributes);
            Run(&NativeAPI::xml_getElementParent, {Handle(e)}, &s.elements);
            break;
        default: Run(&NativeAPI::xml_getRootElement, {Handle(d)}, &s.elements); break;
        }
        Value name0;
        Run(&NativeAPI::xml_getElementName, {Handle(e)}, nullptr, &name0);
        Run(&NativeAPI::xml_getAttributeName, {Handle(s.Pick(s.attributes))}, nullptr, &name0);
    }
    for (uint32_t d : s.documents)
    {
        Value root;
        Run(&NativeAPI::xml_getRootElement, {Handle(d)}, nullptr, &root);
        if (root.GetTag() == Value::kTagHandle) CheckText(s, root.GetHandle());
    }
    for (uint32_t e : s.elements) CheckText(s, e);
    host->ResetHandles();
    host->ResetNativeStringPool();
    return 0;
}
