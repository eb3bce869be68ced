// Shader programs of the device: generic keys, the six program caches, creation of vertex and
// fragment programs, destruction, and the program name lists that scripts exchange.
//
// A list is program names separated by single spaces. A name begins at an upper-case "G" or
// "S" and runs to the next space, or is the rest of the list when exactly 21 characters
// remain; a last name followed by anything else (a line break) is not read.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/TextPatternWatch.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t kProgramNameLength = GFXDevice::kProgramNameLength;
const char* const  kDumpFolder        = "Shaders";
constexpr uint32_t kDumpWriteReserve  = 1048576;
// Beyond this many names a variation list stops growing: a script can name keys whose light
// counts ask for half a million variations each.
constexpr uint32_t kMaxVariationNames = 100000;

// The five light-count fields of each generic key, outermost loop first.
struct CountField
{
    uint32_t shift;
    uint32_t width;
};
const CountField kVertexCountFields[5]   = {{3, 2}, {5, 2}, {32, 2}, {34, 2}, {36, 2}};
const CountField kFragmentCountFields[5] = {{32, 3}, {35, 4}, {39, 4}, {43, 4}, {47, 4}};

uint64_t FieldMask(const CountField& field) { return ((uint64_t(1) << field.width) - 1) << field.shift; }
uint32_t FieldValue(ProgramKey key, const CountField& field) { return uint32_t((key & FieldMask(field)) >> field.shift); }

struct ListName
{
    const char* text;
    uint32_t    length;
    char        letter;
    bool        parsed;
    ProgramKey  key;
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t HexValue(char c) { return c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10); }

// Reads up to eight hexadecimal digits, at least one.
bool ReadHexGroup(const char* text, uint32_t length, uint32_t& at, uint32_t& value)
{
    value = 0;
    uint32_t digits = 0;
    while (digits < 8 && at < length && IsHexDigit(text[at])) value = (value << 4) | HexValue(text[at++]), ++digits;
    return digits != 0;
}

// The key of a name: its letter, a group of up to eight hexadecimal digits (the high word),
// a second group (the low word) and a point. Nothing past the name is read.
bool ParseProgramName(const char* text, uint32_t length, ProgramKey& key)
{
    uint32_t at = 1, high = 0, low = 0;
    if (!ReadHexGroup(text, length, at, high) || !ReadHexGroup(text, length, at, low)) return false;
    if (at >= length || text[at] != '.') return false;
    key = (ProgramKey(high) << 32) | low;
    return true;
}

// The next name of a list from position `from`, which moves past it; false when the scan
// stops.
bool NextListName(const char* list, uint32_t length, uint32_t& from, ListName& name)
{
    uint32_t start = from;
    while (start < length && list[start] != 'G' && list[start] != 'S') ++start;
    if (start >= length) return false;
    uint32_t end = length;
    if (length - start != kProgramNameLength)
    {
        end = start;
        while (end < length && list[end] != ' ') ++end;
        if (end >= length) return false;
    }
    name.text   = list + start;
    name.length = end - start;
    name.letter = list[start];
    name.parsed = ParseProgramName(name.text, name.length, name.key);
    from        = end;
    return true;
}

bool EndsWith(const ListName& name, const char* ending)
{
    return name.length >= 4 && std::memcmp(name.text + name.length - 4, ending, 4) == 0;
}


// Appends program names to a text, one space between names.
class NameListWriter
{
public:
    bool Append(const char* text, uint32_t length)
    {
        const uint64_t needed = uint64_t(m_text.GetSize()) + length + 2;
        if (needed > m_text.GetCapacity())
        {
            uint64_t capacity = uint64_t(m_text.GetCapacity()) * 2;
            if (capacity < needed) capacity = needed < 256 ? 256 : needed;
            if (capacity > 0xFFFFFFFFull || !m_text.Reserve(uint32_t(capacity))) return false;
        }
        if (m_text.GetSize() != 0) m_text.Append(1, " ");
        return m_text.Append(length, text);
    }
    String ToString() const
    {
        String result;
        if (m_text.GetSize()) result.AppendBytes(m_text.GetSize(), m_text.GetData());
        return result;
    }
    Buffer& Text() { return m_text; }

private:
    Buffer m_text;
};

// The variation list being built: its text, an index of every 21-character stretch of a
// written name that starts with "G", so that asking whether the text already holds a
// generated name costs one hash probe, and a watch of the text for the input's names of other
// lengths (known before the first is written), so that asking about those costs a lookup
// rather than a search of the whole text.
class VariationList
{
public:
    VariationList() : m_names(0), m_used(0), m_full(false) {}
    ~VariationList() { m_slots.RemoveAll(true); }

    // Names the hash index answers for; every other name is watched.
    static bool IsIndexed(const char* text, uint32_t length)
    {
        return length == kProgramNameLength && text[0] == 'G' && !std::memchr(text, ' ', length);
    }
    // Before the first Add: the names Contains will be asked about that the index does not
    // answer for, in two passes (their total length first, then each). False when memory ran
    // out.
    bool ReserveWatched(uint64_t totalBytes) { return m_watch.Reserve(totalBytes); }
    void Watch(const char* text, uint32_t length) { m_watch.AddPattern(text, length); }
    bool StartWriting() { return m_watch.Finish(); }

    bool IsFull() const { return m_full; }
    String ToString() const { return m_writer.ToString(); }

    bool Contains(const char* text, uint32_t length) const
    {
        if (IsIndexed(text, length)) return Find(text);
        return m_watch.HasAppeared(m_watch.FindPattern(text, length));
    }

    // False when the list is full (after one warning) or memory ran out.
    bool Add(const char* text, uint32_t length)
    {
        if (m_full) return false;
        if (m_names >= kMaxVariationNames)
        {
            Log::WarningF(kLogChannelRendering, "Program variation list stopped at %u names", unsigned(kMaxVariationNames));
            m_full = true;
            return false;
        }
        const uint32_t before = m_writer.Text().GetSize();
        const uint32_t at     = before + (before ? 1 : 0);
        if (!m_writer.Append(text, length))
        {
            m_full = true;
            return false;
        }
        ++m_names;
        m_watch.Feed(reinterpret_cast<const char*>(m_writer.Text().GetData()) + before, m_writer.Text().GetSize() - before);
        for (uint32_t i = 0; i + kProgramNameLength <= length; ++i)
            if (text[i] == 'G') Index(at + i);
        return true;
    }

private:
    static uint32_t Hash(const char* text)
    {
        uint32_t h = 2166136261u;
        for (uint32_t i = 0; i < kProgramNameLength; ++i) h = (h ^ uint8_t(text[i])) * 16777619u;
        return h;
    }
    const char* At(uint32_t offset) const
    {
        return reinterpret_cast<const char*>(const_cast<VariationList*>(this)->m_writer.Text().GetData()) + offset;
    }
    bool Find(const char* text) const
    {
        const uint32_t capacity = m_slots.GetCount();
        if (capacity == 0) return false;
        for (uint32_t i = Hash(text) & (capacity - 1);; i = (i + 1) & (capacity - 1))
        {
            const uint32_t slot = m_slots[i];
            if (slot == 0) return false;
            if (std::memcmp(At(slot - 1), text, kProgramNameLength) == 0) return true;
        }
    }
    void Index(uint32_t offset)
    {
        if (Find(At(offset))) return;
        if ((m_used + 1) * 2 > m_slots.GetCount() && !Rehash()) return;
        const uint32_t capacity = m_slots.GetCount();
        uint32_t i = Hash(At(offset)) & (capacity - 1);
        while (m_slots[i] != 0) i = (i + 1) & (capacity - 1);
        m_slots[i] = offset + 1;
        ++m_used;
    }
    bool Rehash()
    {
        const uint32_t capacity = m_slots.GetCount() ? m_slots.GetCount() * 2 : 1024;
        Array<uint32_t> old;
        old.Reserve(m_used);
        for (uint32_t i = 0; i < m_slots.GetCount(); ++i)
            if (m_slots[i]) old.Add(m_slots[i]);
        m_slots.RemoveAll(true);
        m_slots.Reserve(capacity);
        if (m_slots.GetCapacity() < capacity) return false;
        for (uint32_t i = 0; i < capacity; ++i) m_slots.Add(0);
        for (uint32_t slot : old)
        {
            uint32_t i = Hash(At(slot - 1)) & (capacity - 1);
            while (m_slots[i] != 0) i = (i + 1) & (capacity - 1);
            m_slots[i] = slot;
        }
        old.RemoveAll(true);
        return true;
    }

    NameListWriter   m_writer;
    TextPatternWatch m_watch;
    Array<uint32_t>  m_slots;  // offset + 1 of an indexed stretch, 0 for a free slot
    uint32_t        m_names;
    uint32_t        m_used;
    bool            m_full;
};

// The generic keys of one stage that are variations of a key whose variations were all
// written. A key among them adds nothing new (its variations are variations of that key
// too), and asking costs one probe. A name can spell any 64-bit key: no key value marks a
// free slot.
class CoveredKeys
{
public:
    CoveredKeys() : m_used(0) {}
    ~CoveredKeys() { m_slots.RemoveAll(true); }

    bool Contains(ProgramKey key) const
    {
        const uint32_t capacity = m_slots.GetCount();
        if (capacity == 0) return false;
        for (uint32_t i = Hash(key) & (capacity - 1);; i = (i + 1) & (capacity - 1))
        {
            if (!m_slots[i].used) return false;
            if (m_slots[i].key == key) return true;
        }
    }
    // A key that finds no room is left out: it is only expanded again, to the same result.
    void Add(ProgramKey key)
    {
        if (Contains(key)) return;
        if ((m_used + 1) * 2 > m_slots.GetCount() && !Rehash()) return;
        Place(m_slots, key);
        ++m_used;
    }

private:
    struct Slot
    {
        ProgramKey key;
        bool       used;
    };

    static uint32_t Hash(ProgramKey key) { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32); }
    static void Place(Array<Slot>& slots, ProgramKey key)
    {
        const uint32_t capacity = slots.GetCount();
        uint32_t       i        = Hash(key) & (capacity - 1);
        while (slots[i].used) i = (i + 1) & (capacity - 1);
        slots[i].key  = key;
        slots[i].used = true;
    }
    // False when memory runs out; the keys known so far may be forgotten then, which costs
    // only their expansion again.
    bool Rehash()
    {
        const uint32_t capacity = m_slots.GetCount() ? m_slots.GetCount() * 2 : 1024;
        Array<Slot>    bigger;
        bigger.Reserve(capacity);
        if (bigger.GetCapacity() < capacity) return false;
        for (uint32_t i = 0; i < capacity; ++i) bigger.Add(Slot{0, false});
        for (const Slot& slot : m_slots)
            if (slot.used) Place(bigger, slot.key);
        m_slots.RemoveAll(true);
        m_slots = bigger;
        if (m_slots.GetCount() != capacity)
        {
            m_slots.RemoveAll(true);
            m_used = 0;
            return false;
        }
        return true;
    }

    Array<Slot> m_slots;
    uint32_t    m_used;
};

// Appends every variation of a generic key in its five light-count fields, each running from
// 0 to its value in the key, and counts each as covered (covered holds the keys of the key's
// stage); false when the list is full.
bool AddVariations(VariationList& list, CoveredKeys& covered, ProgramKey key, bool fragment)
{
    const CountField* fields = fragment ? kFragmentCountFields : kVertexCountFields;
    ProgramKey base = key;
    uint32_t   top[5];
    for (int f = 0; f < 5; ++f)
    {
        base &= ~FieldMask(fields[f]);
        top[f] = FieldValue(key, fields[f]);
    }
    char name[kProgramNameLength + 1];
    uint32_t v[5];
    for (v[0] = 0; v[0] <= top[0]; ++v[0])
        for (v[1] = 0; v[1] <= top[1]; ++v[1])
            for (v[2] = 0; v[2] <= top[2]; ++v[2])
                for (v[3] = 0; v[3] <= top[3]; ++v[3])
                    for (v[4] = 0; v[4] <= top[4]; ++v[4])
                    {
                        ProgramKey variation = base;
                        for (int f = 0; f < 5; ++f) variation |= ProgramKey(v[f]) << fields[f].shift;
                        GFXDevice::FormatProgramName(name, 'G', variation, fragment);
                        if (!list.Contains(name, kProgramNameLength) && !list.Add(name, kProgramNameLength))
                            return false;
                        covered.Add(variation);
                    }
    return true;
}
}

void GFXDevice::FormatProgramName(char (&out)[kProgramNameLength + 1], char letter, ProgramKey key, bool fragment)
{
    std::snprintf(out, sizeof(out), "%c%08x%08x.%s", letter, unsigned(key >> 32), unsigned(key), fragment ? "fps" : "vps");
}

ProgramKey GFXDevice::ComputeGenericVertexProgramKey(const GFXVertexFeatures& f) const
{
    if (!HasCapability(kCapGeneratedVertexPrograms)) return 0;
    typedef ProgramKey K;
    return K(f.skinInfluences) | K(f.directionalLights) << 3 | K(f.pointLights) << 5 | K(f.vertexColor) << 7 |
           K(f.perPixelLighting) << 8 | K(f.texGen[0]) << 9 | K(f.texMatrix[0]) << 11 | K(f.texGen[1]) << 12 |
           K(f.texMatrix[1]) << 14 | K(f.texGen[2]) << 15 | K(f.texMatrix[2]) << 17 | K(f.texGen[3]) << 18 |
           K(f.texMatrix[3]) << 20 | K(f.tangentFrame) << 21 | K(f.lightmap) << 22 | K(f.vertexColorBlend) << 23 |
           K(f.distanceFog) << 24 | K(f.heightFog) << 25 | K(f.secondTexCoords) << 26 | K(f.vertexSpecular) << 27 |
           K(f.eyePosition) << 28 | K(f.eyeNormal) << 29 | K(f.fogOption3) << 30 | K(f.depthToColor) << 31 |
           K(f.secondaryPointLights) << 32 | K(f.priorityPointLights) << 34 | K(f.prioritySecondaryPointLights) << 36;
}

ProgramKey GFXDevice::ComputeGenericFragmentProgramKey(const GFXFragmentFeatures& f) const
{
    if (!HasCapability(kCapGeneratedFragmentPrograms)) return 0;
    typedef ProgramKey K;
    return K(f.effectMapMode) | K(f.vertexColorBlend) << 6 | K(f.sceneColorScaled) << 7 | K(f.present) << 8 |
           K(f.fog) << 9 | K(f.alphaMode3) << 10 | K(f.offscreenOutput) << 11 | K(f.depthToColor) << 12 |
           K(f.unnamed29) << 13 | K(f.specularMap) << 14 | K(f.normalMap) << 15 | K(f.perPixelFlag) << 16 |
           K(f.specular) << 17 | K(f.normalMapFlag) << 18 | K(f.specularMapFlag) << 19 |
           K(f.effectMap0Projected) << 20 | K(f.lightmap) << 21 | K(f.normalMapAlpha) << 22 | K(f.alphaMode2) << 23 |
           K(f.materialFlag30) << 24 | K(f.fresnel) << 25 | K(f.materialFlag31) << 26 | K(f.unnamed22) << 27 |
           K(f.effectMap1Blend) << 28 | K(f.normalMapBlend) << 29 | K(f.alphaTest) << 30 |
           K(f.effectMap1Projected) << 31 | K(f.directionalLights) << 32 | K(f.pointLights) << 35 |
           K(f.secondaryPointLights) << 39 | K(f.priorityPointLights) << 43 | K(f.prioritySecondaryPointLights) << 47;
}

namespace
{
template <typename Cache, typename Record>
void Put(Cache& cache, ProgramKey key, const Record& record)
{
    if (!cache.Set(key, record)) cache.Add(key, record);
}
}

bool GFXDevice::CreateSpecialVertexProgram(ProgramKey key)
{
    if (m_backEnd != kBackEndGLES2) return false;
    if (const VertexProgramRecord* present = m_specialVertexPrograms.Get(key))
        if (present->shader != 0) return present->shader != kProgramFailed;
    const VertexProgramRecord failed = {kProgramFailed, {0, 0}};
    const char* source = GFXDeviceGLES2::GetSpecialVertexProgramSource(key);
    if (!source[0])
    {
        const char* text = GFXDeviceGLES2::GetSpecialVertexProgramText(key);
        if (!text || !text[0]) return false;
        source = GFXDeviceGLES2::TranslateProgramText(text, key);
        if (!source[0])
        {
            Put(m_specialVertexPrograms, key, failed);
            return false;
        }
    }
    VertexProgramRecord record;
    if (!GFXDeviceGLES2::CompileVertexShader(this, record, source))
    {
        Put(m_specialVertexPrograms, key, failed);
        return false;
    }
    Log::MessageF(kLogChannelRendering, "Created special vertex program %d : 0x%08x%08x", int(record.shader),
                  unsigned(key >> 32), unsigned(key));
    DumpProgramSource(key, source, true, false);
    Put(m_specialVertexPrograms, key, record);
    return true;
}

bool GFXDevice::CreateGenericVertexProgram(ProgramKey key)
{
    if (m_backEnd != kBackEndGLES2) return false;
    // A generic vertex program that fails is not recorded: it is tried again at its next use.
    const char* source = GFXDeviceGLES2::GetGenericVertexProgramSource(key);
    if (!source[0])
    {
        const char* text = GFXDeviceGLES2::BuildGenericVertexProgramText(this, key);
        if (!text || !text[0]) return false;
        source = GFXDeviceGLES2::TranslateProgramText(text, key);
        if (!source[0]) return false;
    }
    VertexProgramRecord record;
    if (!GFXDeviceGLES2::CompileVertexShader(this, record, source)) return false;
    Log::MessageF(kLogChannelRendering, "Created generic vertex program %d : 0x%08x%08x", int(record.shader),
                  unsigned(key >> 32), unsigned(key));
    DumpProgramSource(key, source, false, false);
    Put(m_genericVertexPrograms, key, record);
    return true;
}

namespace
{
bool CreateFragmentProgram(GFXDevice* device, FragmentProgramCache& cache, ProgramKey key, bool special)
{
    if (const FragmentProgramRecord* present = cache.Get(key))
        if (present->shader != 0) return present->shader != kProgramFailed;
    const char* source = special ? GFXDeviceGLES2::GetSpecialFragmentProgramSource(key)
                                 : GFXDeviceGLES2::GetGenericFragmentProgramSource(key);
    bool ok = true;
    if (!source[0])
    {
        const char* text = special ? GFXDeviceGLES2::GetSpecialFragmentProgramText(device, key)
                                   : GFXDeviceGLES2::BuildGenericFragmentProgramText(device, key);
        if (!text || !text[0]) return false;
        source = GFXDeviceGLES2::TranslateProgramText(text, key);
        ok     = source[0] != 0; // an untranslatable text fails at once: nothing to dump or compile
    }
    FragmentProgramRecord record = {kProgramFailed, 0};
    if (ok)
    {
        // Dumped before compiling, so that a source that fails can be read.
        device->DumpProgramSource(key, source, special, true);
        ok = GFXDeviceGLES2::CompileFragmentShader(device, record, source);
    }
    if (ok)
    {
        Log::MessageF(kLogChannelRendering,
                      special ? "Created special fragment program %d : 0x%08x%08x"
                              : "Created generic fragment program %d : 0x%08x%08x",
                      int(record.shader), unsigned(key >> 32), unsigned(key));
        Put(cache, key, record);
        return true;
    }
    record.shader = kProgramFailed;
    Put(cache, key, record);
    Log::WarningF(kLogChannelRendering,
                  special ? "Could not create special fragment program : 0x%08x%08x"
                          : "Could not create generic fragment program : 0x%08x%08x",
                  unsigned(key >> 32), unsigned(key));
    return false;
}
}

bool GFXDevice::CreateSpecialFragmentProgram(ProgramKey key)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return CreateFragmentProgram(this, m_specialFragmentPrograms, key, true);
}

bool GFXDevice::CreateGenericFragmentProgram(ProgramKey key)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return CreateFragmentProgram(this, m_genericFragmentPrograms, key, false);
}

bool GFXDevice::LinkGenericProgram(const LinkedProgramKey& key)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::LinkGenericProgram(this, key);
}

bool GFXDevice::LinkSpecialProgram(const LinkedProgramKey& key)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::LinkSpecialProgram(this, key);
}

bool GFXDevice::LinkSpecialProgramPair(ProgramKey vertexKey, ProgramKey fragmentKey)
{
    return LinkSpecialProgram(LinkedProgramKey{vertexKey, fragmentKey});
}

void GFXDevice::DestroyVertexPrograms()
{
    m_kept.valid = false; // it names programs about to go
    for (VertexProgramCache* cache : {&m_genericVertexPrograms, &m_specialVertexPrograms})
    {
        for (uint32_t i = 0; i < cache->GetCount(); ++i)
        {
            const int32_t shader = cache->GetValueAt(i).shader;
            if (shader != 0 && shader != kProgramFailed && m_backEnd == kBackEndGLES2)
                GFXDeviceGLES2::DeleteVertexShader(this, uint32_t(shader));
        }
        cache->Empty(false);
    }
}

void GFXDevice::DestroyFragmentPrograms()
{
    m_kept.valid = false; // it names programs about to go
    for (FragmentProgramCache* cache : {&m_genericFragmentPrograms, &m_specialFragmentPrograms})
    {
        for (uint32_t i = 0; i < cache->GetCount(); ++i)
        {
            const int32_t shader = cache->GetValueAt(i).shader;
            if (shader != 0 && shader != kProgramFailed && m_backEnd == kBackEndGLES2)
                GFXDeviceGLES2::DeleteFragmentShader(this, uint32_t(shader));
        }
        cache->Empty(false);
    }
}

void GFXDevice::DestroyLinkedPrograms()
{
    m_kept.valid = false; // it names programs about to go
    // The current context may hold the tables of a record freed here; every other context
    // forgot its program when it stopped being current.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->ForgetPrograms();
    for (LinkedProgramCache* cache : {&m_genericLinkedPrograms, &m_specialLinkedPrograms})
    {
        for (uint32_t i = 0; i < cache->GetCount(); ++i)
        {
            LinkedProgramRecord* record = cache->GetValueAt(i);
            if (record->programName != 0 && record->programName != uint32_t(kProgramFailed) &&
                m_backEnd == kBackEndGLES2)
                GFXDeviceGLES2::DeleteProgram(this, record->programName);
            VEK_DELETE(record);
        }
        cache->Empty(false);
    }
}

void GFXDevice::DestroyAllPrograms()
{
    DestroyLinkedPrograms();
    DestroyVertexPrograms();
    DestroyFragmentPrograms();
}

void GFXDevice::CompileProgramList(const char* list, uint32_t length)
{
    if (!list || length == 0 || m_backEnd != kBackEndGLES2) return;
    uint32_t from = 0;
    ListName name;
    while (NextListName(list, length, from, name))
    {
        if (!name.parsed) continue;
        const bool special = name.letter == 'S';
        if (EndsWith(name, ".vps"))
        {
            if ((special ? m_specialVertexPrograms : m_genericVertexPrograms).Get(name.key)) continue;
            if (special) CreateSpecialVertexProgram(name.key);
            else         CreateGenericVertexProgram(name.key);
        }
        else if (EndsWith(name, ".fps"))
        {
            if ((special ? m_specialFragmentPrograms : m_genericFragmentPrograms).Get(name.key)) continue;
            if (special) CreateSpecialFragmentProgram(name.key);
            else         CreateGenericFragmentProgram(name.key);
        }
    }
}

String GFXDevice::EstimateProgramVariations(const char* list, uint32_t length)
{
    if (!list || length == 0) return String();
    VariationList out;
    // The "G" names the index does not answer for are watched for in the text as it is
    // written.
    uint64_t watched = 0;
    uint32_t from    = 0;
    ListName name;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (from = 0; NextListName(list, length, from, name);)
        {
            if (!name.parsed || name.letter != 'G' || VariationList::IsIndexed(name.text, name.length)) continue;
            if (pass == 0) watched += name.length;
            else out.Watch(name.text, name.length);
        }
        if (pass == 0 && !out.ReserveWatched(watched)) return String();
    }
    if (!out.StartWriting()) return String();
    CoveredKeys covered[2]; // vertex, fragment
    from = 0;
    while (!out.IsFull() && NextListName(list, length, from, name))
    {
        if (!name.parsed) continue;
        if (name.letter == 'S')
        {
            out.Add(name.text, name.length);
            continue;
        }
        if (!out.Contains(name.text, name.length) && !out.Add(name.text, name.length)) break;
        const bool vertex = EndsWith(name, ".vps"), fragment = EndsWith(name, ".fps");
        if (!vertex && !fragment) continue;
        if (covered[fragment].Contains(name.key)) continue;
        if (!AddVariations(out, covered[fragment], name.key, fragment)) break;
    }
    return out.ToString();
}

namespace
{
template <typename Cache>
void AppendNames(NameListWriter& out, const Cache& cache, char letter, bool fragment, bool failed)
{
    char name[kProgramNameLength + 1];
    for (uint32_t i = 0; i < cache.GetCount(); ++i)
    {
        if ((cache.GetValueAt(i).shader == kProgramFailed) != failed) continue;
        GFXDevice::FormatProgramName(name, letter, cache.GetKeyAt(i), fragment);
        out.Append(name, kProgramNameLength);
    }
}
}

String GFXDevice::GetCompiledProgramList() const
{
    NameListWriter out;
    AppendNames(out, m_genericVertexPrograms, 'G', false, false);
    AppendNames(out, m_specialVertexPrograms, 'S', false, false);
    AppendNames(out, m_genericFragmentPrograms, 'G', true, false);
    AppendNames(out, m_specialFragmentPrograms, 'S', true, false);
    return out.ToString();
}

String GFXDevice::GetFailedProgramList() const
{
    NameListWriter out;
    AppendNames(out, m_genericVertexPrograms, 'G', false, true);
    AppendNames(out, m_specialVertexPrograms, 'S', false, true);
    AppendNames(out, m_genericFragmentPrograms, 'G', true, true);
    AppendNames(out, m_specialFragmentPrograms, 'S', true, true);
    return out.ToString();
}

void GFXDevice::DumpProgramSource(ProgramKey key, const char* source, bool special, bool fragment)
{
    if (!m_dumpPrograms) return;
    String folder = Kernel::GetInstance().GetDataPath();
    folder.AppendCString(kDumpFolder);
    // A folder that cannot be made is reported by CreateDirectory; the open below then fails
    // quietly and the program is built all the same.
    FileUtils::CreateDirectory(0, folder);
    String path;
    path.Format("%s%s/%c%08x%08x.%s", Kernel::GetInstance().GetDataPath().Chars(), kDumpFolder, special ? 'S' : 'G',
                unsigned(key >> 32), unsigned(key), fragment ? "fps" : "vps");
    File file;
    if (!file.OpenForWrite(path.Chars(), false, kDumpWriteReserve)) return;
    file.WriteString(String(source));
    file.Close();
}

bool GFXDevice::PreloadPackedPrograms(PakFile* pack)
{
    // Only a back-end that stores compiled programs in packs reads them; this one never does.
    return false;
}
