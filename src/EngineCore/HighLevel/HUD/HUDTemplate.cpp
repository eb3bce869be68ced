#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
// Defaults of fields that older files do not hold.
constexpr float    kDefaultCornerRadius      = 0.05f;
constexpr float    kDefaultLineSpacing       = 0.05f;
constexpr float    kDefaultScrollBarSize     = 0.05f;
constexpr uint32_t kDefaultListItemColor     = 0x444444CCu;
constexpr uint32_t kDefaultListSelectedBack  = 0x444444FFu;
constexpr uint32_t kDefaultListSelectedFore  = 0xFFFF00FFu;
constexpr uint32_t kDefaultScrollBarBack     = 0x000000FFu;
constexpr uint32_t kDefaultScrollBarFore     = 0x666666FFu;
constexpr uint32_t kDefaultScrollBarArrow    = 0x555555FFu;
// Action, command and timer counts are 16-bit in the file.
constexpr uint32_t kMaxU16Count = 0xFFFF;

template <typename T>
void ReleaseHeld(T*& field)
{
    if (field) field->Release();
    field = nullptr;
}

void ReleaseRecordResources(HUDTemplateComponent& r)
{
    ReleaseHeld(r.backgroundImage);
    ReleaseHeld(r.font);
    ReleaseHeld(r.checkedIcon);
    ReleaseHeld(r.uncheckedIcon);
    ReleaseHeld(r.thumbImage);
    ReleaseHeld(r.movie);
    ReleaseHeld(r.renderMap);
    ReleaseHeld(r.pixelMap);
    ReleaseHeld(r.listItemsBackgroundImage);
    ReleaseHeld(r.listItemsBackgroundImageSelected);
    for (GFXTexture*& image : r.listScrollBarImages) ReleaseHeld(image);
}

// Reads one section's fields without ever passing its end: once a field does not fit, every
// later read gives zero or the empty text and `ok` stays false, so the caller stops.
class SectionReader
{
public:
    SectionReader(File& file, uint32_t end) : m_file(file), m_end(end) {}

    bool     Ok() const { return m_ok; }
    uint32_t Left() const { return m_file.GetPosition() < m_end ? m_end - m_file.GetPosition() : 0; }

    uint8_t  U8() { return Read(&File::ReadUInt8); }
    uint16_t U16() { return Read(&File::ReadUInt16); }
    int16_t  I16() { return Read(&File::ReadInt16); }
    uint32_t U32() { return Read(&File::ReadUInt32); }
    float    F32() { return Read(&File::ReadFloat); }
    uint32_t Color() { return Read(&File::ReadColor); }
    Vector2 Pair()
    {
        const float x = F32();
        return Vector2(x, F32());
    }
    // The length is checked against the section before anything is allocated.
    void Text(String& out)
    {
        out.Empty();
        const uint32_t length = U32();
        if (length == 0 || !m_ok) return;
        if (length > Left())
        {
            m_ok = false;
            return;
        }
        const uint32_t at = m_file.GetPosition();
        out.AppendBytes(length, m_file.GetBuffer().GetData() + at);
        m_file.SetPosition(at + length);
    }
    String Text()
    {
        String s;
        Text(s);
        return s;
    }

private:
    // One value of the file's reader for its type, or zero once it does not fit.
    template <typename T>
    T Read(File& (File::*read)(T&))
    {
        T v = T(0);
        if (Need(sizeof(T))) (m_file.*read)(v);
        return v;
    }
    bool Need(uint32_t n)
    {
        if (m_ok && Left() >= n) return true;
        m_ok = false;
        return false;
    }

    File&    m_file;
    uint32_t m_end;
    bool     m_ok = true;
};

// A resource named in the file, asked from the factory under the current load path; null,
// after the kind's warning, when it does not load. The caller keeps the reference.
template <typename T>
T* LoadNamed(uint32_t kind, const String& name, const char* warning)
{
    if (name.IsEmpty()) return nullptr;
    Resource*        found   = nullptr;
    ResourceFactory* factory = Resource::GetFactory();
    String           full(Kernel::GetInstance().GetCurrentLoadPath());
    full.Append(name);
    if (factory && Resource::IsSafeName(full)) found = factory->GetResourceFromLoadPath(kind, name);
    if (!found) Log::WarningF(kLogChannelLoadSave, warning, name.Chars());
    return static_cast<T*>(found);
}

GFXTexture* LoadTexture(const String& name) { return LoadNamed<GFXTexture>(kResourceTypeTexture, name, "Could not load texture : '%s'"); }
GFXFont*    LoadFont(const String& name) { return LoadNamed<GFXFont>(kResourceTypeFont, name, "Could not load font : '%s'"); }

const String& NameOf(const Resource* resource)
{
    static const String none;
    return resource ? resource->GetName() : none;
}

// The text style shared by the text block and the List kind: size, spacing, case, encoding
// and direction, the later fields defaulted for files older than them.
void ReadTextStyle(SectionReader& in, HUDTemplateComponent& r, uint8_t version)
{
    r.textHeight        = in.F32();
    r.textLetterSpacing = in.F32();
    r.textLineSpacing   = version >= 8 ? in.F32() : kDefaultLineSpacing;
    r.textCase          = in.U8();
    r.textEncoding      = version >= 11 ? in.U8() : 0;
    r.textDirection     = version >= 12 ? in.U8() : 0;
}

void WriteTextStyle(File& f, const HUDTemplateComponent& r)
{
    f.WriteFloat(r.textHeight).WriteFloat(r.textLetterSpacing).WriteFloat(r.textLineSpacing);
    f.WriteUInt8(r.textCase).WriteUInt8(r.textEncoding).WriteUInt8(r.textDirection);
}

// The text block of Label, Button, Edit and Check. Version 0 Label, Button and Edit entries
// end before the font.
void ReadTextBlock(SectionReader& in, HUDTemplateComponent& r, uint8_t version, bool withFont)
{
    in.Text(r.text);
    ReadTextStyle(in, r, version);
    r.textAlignment[0] = in.U8();
    r.textAlignment[1] = in.U8();
    if (withFont && in.Ok()) r.font = LoadFont(in.Text());
}

void WriteTextBlock(File& f, const HUDTemplateComponent& r)
{
    f.WriteString(r.text);
    WriteTextStyle(f, r);
    f.WriteUInt8(r.textAlignment[0]).WriteUInt8(r.textAlignment[1]).WriteString(NameOf(r.font));
}

void ReadKindPart(SectionReader& in, HUDTemplateComponent& r, uint8_t version)
{
    switch (r.type)
    {
    case HUDElement::kKindButton:
        ReadTextBlock(in, r, version, version >= 1);
        if (version >= 3) in.Text(r.onClickActionName);
        if (version >= 1) in.Text(r.onClickedActionName);
        break;
    case HUDElement::kKindList:
    {
        r.listFlags = in.U8();
        ReadTextStyle(in, r, version);
        r.listTextLeftMargin  = in.F32();
        r.listTextRightMargin = in.F32();
        const String font     = in.Text();
        if (in.Ok()) r.font = LoadFont(font);
        in.Text(r.onSelectionChangedActionName);
        r.listItemsHeight = in.F32();
        r.listItemsBackgroundColorOdd = r.listItemsBackgroundColorEven = kDefaultListItemColor;
        r.listItemsBackgroundColorSelected = kDefaultListSelectedBack;
        r.listItemsForegroundColorSelected = kDefaultListSelectedFore;
        r.listScrollBarBackgroundColor     = kDefaultScrollBarBack;
        r.listScrollBarForegroundColor     = kDefaultScrollBarFore;
        r.listScrollBarArrowColor          = kDefaultScrollBarArrow;
        if (version >= 6)
        {
            const String background = in.Text();
            const String selected   = in.Text();
            r.listItemsBackgroundColorOdd      = in.Color();
            r.listItemsBackgroundColorEven     = in.Color();
            r.listItemsBackgroundColorSelected = in.Color();
            r.listItemsForegroundColorSelected = in.Color();
            r.listScrollBarBackgroundColor     = in.Color();
            r.listScrollBarForegroundColor     = in.Color();
            r.listScrollBarArrowColor          = in.Color();
            String images[HUDTemplateComponent::kScrollImageCount];
            for (String& image : images) in.Text(image);
            if (in.Ok())
            {
                r.listItemsBackgroundImage         = LoadTexture(background);
                r.listItemsBackgroundImageSelected = LoadTexture(selected);
                for (uint32_t i = 0; i < HUDTemplateComponent::kScrollImageCount; ++i) r.listScrollBarImages[i] = LoadTexture(images[i]);
            }
        }
        r.listVerticalScrollBarWidth       = version >= 10 ? in.F32() : kDefaultScrollBarSize;
        r.listVerticalScrollBarArrowHeight = version >= 10 ? in.F32() : kDefaultScrollBarSize;
        break;
    }
    case HUDElement::kKindLabel: ReadTextBlock(in, r, version, version >= 1); break;
    case HUDElement::kKindEdit:
        r.editSecure = version >= 12 ? in.U8() : 0;
        ReadTextBlock(in, r, version, version >= 1);
        if (version >= 1) in.Text(r.onChangedActionName);
        break;
    case HUDElement::kKindMovie:
    {
        const String name = in.Text();
        if (in.Ok()) r.movie = LoadNamed<MOVMovie>(kResourceTypeMovie, name, "Could not load movie : '%s'");
        break;
    }
    case HUDElement::kKindProgress:
        r.progressValue = in.U8();
        r.progressType  = in.U8();
        break;
    case HUDElement::kKindSlider:
    {
        r.sliderType     = in.U8();
        r.sliderRangeMin = in.I16();
        r.sliderRangeMax = in.I16();
        r.sliderValue    = in.I16();
        in.Text(r.onChangedActionName);
        const String thumb = in.Text();
        if (in.Ok()) r.thumbImage = LoadTexture(thumb);
        break;
    }
    case HUDElement::kKindRenderMap:
    {
        const String name = in.Text();
        if (in.Ok()) r.renderMap = LoadNamed<GFXRenderMap>(kResourceTypeRenderMap, name, "Could not load rendermap : '%s'");
        break;
    }
    case HUDElement::kKindPixelMap:
    {
        const String name = in.Text();
        if (in.Ok()) r.pixelMap = LoadNamed<GFXPixelMap>(kResourceTypePixelMap, name, "Could not load pixelmap : '%s'");
        break;
    }
    case HUDElement::kKindCheck:
    {
        r.checkState = version >= 12 ? in.U8() : 0;
        ReadTextBlock(in, r, version, true);
        in.Text(r.onCheckedActionName);
        in.Text(r.onUncheckedActionName);
        const String checked   = in.Text();
        const String unchecked = in.Text();
        if (in.Ok())
        {
            r.checkedIcon   = LoadTexture(checked);
            r.uncheckedIcon = LoadTexture(unchecked);
        }
        break;
    }
    default: break;
    }
}

void WriteKindPart(File& f, const HUDTemplateComponent& r)
{
    switch (r.type)
    {
    case HUDElement::kKindButton:
        WriteTextBlock(f, r);
        f.WriteString(r.onClickActionName).WriteString(r.onClickedActionName);
        break;
    case HUDElement::kKindList:
        f.WriteUInt8(r.listFlags);
        WriteTextStyle(f, r);
        f.WriteFloat(r.listTextLeftMargin).WriteFloat(r.listTextRightMargin).WriteString(NameOf(r.font));
        f.WriteString(r.onSelectionChangedActionName).WriteFloat(r.listItemsHeight);
        f.WriteString(NameOf(r.listItemsBackgroundImage)).WriteString(NameOf(r.listItemsBackgroundImageSelected));
        f.WriteColor(r.listItemsBackgroundColorOdd).WriteColor(r.listItemsBackgroundColorEven);
        f.WriteColor(r.listItemsBackgroundColorSelected).WriteColor(r.listItemsForegroundColorSelected);
        f.WriteColor(r.listScrollBarBackgroundColor).WriteColor(r.listScrollBarForegroundColor).WriteColor(r.listScrollBarArrowColor);
        for (const GFXTexture* image : r.listScrollBarImages) f.WriteString(NameOf(image));
        f.WriteFloat(r.listVerticalScrollBarWidth).WriteFloat(r.listVerticalScrollBarArrowHeight);
        break;
    case HUDElement::kKindLabel: WriteTextBlock(f, r); break;
    case HUDElement::kKindEdit:
        f.WriteUInt8(r.editSecure);
        WriteTextBlock(f, r);
        f.WriteString(r.onChangedActionName);
        break;
    case HUDElement::kKindMovie: f.WriteString(NameOf(r.movie)); break;
    case HUDElement::kKindProgress: f.WriteUInt8(r.progressValue).WriteUInt8(r.progressType); break;
    case HUDElement::kKindSlider:
        f.WriteUInt8(r.sliderType).WriteInt16(r.sliderRangeMin).WriteInt16(r.sliderRangeMax).WriteInt16(r.sliderValue);
        f.WriteString(r.onChangedActionName).WriteString(NameOf(r.thumbImage));
        break;
    case HUDElement::kKindRenderMap: f.WriteString(NameOf(r.renderMap)); break;
    case HUDElement::kKindPixelMap: f.WriteString(NameOf(r.pixelMap)); break;
    case HUDElement::kKindCheck:
        f.WriteUInt8(r.checkState);
        WriteTextBlock(f, r);
        f.WriteString(r.onCheckedActionName).WriteString(r.onUncheckedActionName);
        f.WriteString(NameOf(r.checkedIcon)).WriteString(NameOf(r.uncheckedIcon));
        break;
    default: break;
    }
}

// A record of a table under a new name: null for an empty or used name, or without memory.
template <typename Record, typename Table>
Record* NewRecord(Table& table, const String& name)
{
    if (name.IsEmpty() || table.Get(name)) return nullptr;
    Record* record = VEK_NEW(Record, kMemoryTagHUD);
    if (!record) return nullptr;
    if (!table.Add(name, record))
    {
        VEK_DELETE(record);
        return nullptr;
    }
    return record;
}

// Action and timer records hold nothing but themselves (components release their resources).
template <typename Table>
void DeleteRecord(Table& table, const String& name)
{
    uint32_t index;
    if (!table.Find(name, index)) return;
    VEK_DELETE(table.GetValueAt(index));
    table.RemoveAt(index);
}

// From the end of the table: taking the first record each time would move the whole table
// for every record.
template <typename Table>
void DeleteAllRecords(Table& table)
{
    while (!table.IsEmpty())
    {
        const uint32_t last = table.GetCount() - 1;
        VEK_DELETE(table.GetValueAt(last));
        table.RemoveAt(last);
    }
}

// Gives each component listed from a file, in file order, the name the file's rule gives it:
// a name that is empty or used (by the table or an earlier entry) grows by a "0" at a time
// until it is unused. Names of different stems (a name without its trailing "0"s) never meet,
// so the entries are grouped by stem once instead of searching a growing table for each. An
// entry whose name cannot grow (memory, or the text limit) is released and taken out.
template <typename Release>
void NameComponentsUniquely(const HUDTemplate::ComponentTable& table, Array<String, kMemoryTagHUD>& names,
                            Array<HUDTemplateComponent*, kMemoryTagHUD>& records, Release release)
{
    const uint32_t  count = names.GetCount() < records.GetCount() ? names.GetCount() : records.GetCount();
    Array<String>   stems;
    Array<uint32_t> zeros, order;
    Array<uint8_t>  named, used;
    stems.Reserve(count);
    zeros.Reserve(count);
    named.Reserve(count);
    bool ok = stems.GetCapacity() >= count && zeros.GetCapacity() >= count && named.GetCapacity() >= count;
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        const String&  name   = names[i];
        const uint32_t length = name.GetLength();
        uint32_t       z      = 0;
        while (z < length && name.Chars()[length - 1 - z] == '0') ++z;
        String stem;
        stem.AppendBytes(length - z, name.Chars());
        ok = stem.GetLength() == length - z;
        stems.Add(stem);
        zeros.Add(z);
        named.Add(0);
    }
    ok = ok && HashTableSearch<String>::SortedOrder(stems.GetItems(), count, order);
    for (uint32_t first = 0; ok && first < count;)
    {
        uint32_t end = first + 1;
        while (end < count && HashKeyOrder<String>::Compare(stems[order[first]], stems[order[end]]) == 0) ++end;
        // The counts of "0"s the group's names took so far; the empty name is never taken.
        used.RemoveAll(false);
        for (uint32_t k = first; k < end; ++k)
        {
            const uint32_t i    = order[k];
            const String&  stem = stems[i];
            String         candidate;
            for (uint32_t z = zeros[i];; ++z)
            {
                if (z < used.GetCount() && used[z]) continue;
                if (z == 0 && stem.IsEmpty()) continue;
                candidate.Empty();
                candidate.AppendBytes(stem.GetLength(), stem.Chars());
                for (uint32_t c = 0; c < z; ++c) candidate.AppendChar('0');
                if (candidate.GetLength() != stem.GetLength() + z) break; // cannot grow
                if (table.GetCount() && table.Get(candidate)) continue;
                while (used.GetCount() <= z && used.Add(0) != Array<uint8_t>::kInvalidIndex) {}
                if (used.GetCount() <= z) break;
                used[z]  = 1;
                names[i] = candidate;
                named[i] = 1;
                break;
            }
        }
        first = end;
    }
    // Entries without a name leave the lists; the others keep their order.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!ok || !named[i])
        {
            release(records[i]);
            continue;
        }
        if (kept != i)
        {
            names[kept]   = names[i];
            records[kept] = records[i];
        }
        ++kept;
    }
    while (names.GetCount() > kept) names.RemoveAt(names.GetCount() - 1);
    while (records.GetCount() > kept) records.RemoveAt(records.GetCount() - 1);
}

// Adds a held resource to a dependency list as the template's rule says; true when added.
bool AddDependency(const Resource* resource, uint32_t kind, uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly)
{
    if (!resource) return false;
    if (kindFilter != kResourceTypeAll && kindFilter != kind) return false;
    if (modifiedOnly && !resource->IsModified()) return false;
    return list.AddUnique(uint8_t(kind), resource->GetName());
}
} // namespace

HUDTemplate::HUDTemplate() : Resource(kResourceTypeHUD) { AddFlags(kFlagSaveable); }

HUDTemplate::~HUDTemplate()
{
    RemoveAllComponents();
    RemoveAllActions();
    RemoveAllTimers();
    m_components.Empty(true);
    m_actions.Empty(true);
    m_timers.Empty(true);
}

Resource* HUDTemplate::Create()
{
    HUDTemplate* hudTemplate = VEK_NEW(HUDTemplate, kMemoryTagHUD);
    if (!hudTemplate) Log::Error(kLogChannelNone, "Not enough memory to allocate hud template");
    return hudTemplate;
}

// --- Records ----------------------------------------------------------------------------------

HUDTemplateComponent* HUDTemplate::NewComponentRecord(const String& name, uint8_t type)
{
    HUDTemplateComponent* record = NewRecord<HUDTemplateComponent>(m_components, name);
    if (record) record->type = type;
    return record;
}

HUDTemplateAction* HUDTemplate::NewActionRecord(const String& name) { return NewRecord<HUDTemplateAction>(m_actions, name); }
HUDTemplateTimer*  HUDTemplate::NewTimerRecord(const String& name) { return NewRecord<HUDTemplateTimer>(m_timers, name); }

void HUDTemplate::FreeComponentRecord(HUDTemplateComponent* r)
{
    ReleaseRecordResources(*r);
    VEK_DELETE(r);
}

void HUDTemplate::RemoveComponent(const String& name)
{
    uint32_t target;
    if (!m_components.Find(name, target)) return;
    // A record goes when its chain of containers leads to the named one. Each chain is walked
    // upwards with a list of its own, and every record's answer is kept, so a template nesting
    // its components without end costs neither stack nor more than one walk per record. A
    // chain that comes back on itself (a cycle) without meeting the named record stays.
    enum : uint8_t { kUnknown, kOnPath, kRemoved, kKept };
    const uint32_t count = m_components.GetCount();
    Array<uint8_t, kMemoryTagHUD>  state;
    Array<uint32_t, kMemoryTagHUD> path;
    state.Reserve(count);
    if (state.GetCapacity() < count) return; // memory ran out: nothing removed
    for (uint32_t i = 0; i < count; ++i) state.Add(kUnknown);
    state[target] = kRemoved;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t at = i;
        uint8_t  answer;
        path.RemoveAll(false);
        for (;;)
        {
            const uint8_t known = state[at];
            if (known == kRemoved || known == kKept) { answer = known; break; }
            // Back on the walk's own path: a cycle. A path that cannot grow keeps its records.
            if (known == kOnPath || path.Add(at) == Array<uint32_t, kMemoryTagHUD>::kInvalidIndex) { answer = kKept; break; }
            state[at] = kOnPath;
            const String& container = m_components.GetValueAt(at)->containerName;
            if (container.IsEmpty() || !m_components.Find(container, at)) { answer = kKept; break; }
        }
        for (uint32_t p : path) state[p] = answer;
    }

    // The kept records, in their order, make the table again.
    ComponentTable kept;
    for (uint32_t i = 0; i < count; ++i)
    {
        HUDTemplateComponent* record = m_components.GetValueAt(i);
        if (state[i] == kRemoved) FreeComponentRecord(record);
        else if (!kept.Add(m_components.GetKeyAt(i), record)) FreeComponentRecord(record); // memory ran out: dropped
    }
    if (!m_components.Copy(kept))
        for (uint32_t i = 0; i < kept.GetCount(); ++i) FreeComponentRecord(kept.GetValueAt(i));
    kept.Empty(true);
}

void HUDTemplate::RemoveAllComponents()
{
    for (uint32_t i = 0; i < m_components.GetCount(); ++i) FreeComponentRecord(m_components.GetValueAt(i));
    m_components.Empty(false);
}

void HUDTemplate::RemoveAction(const String& name) { DeleteRecord(m_actions, name); }
void HUDTemplate::RemoveAllActions() { DeleteAllRecords(m_actions); }
void HUDTemplate::RemoveTimer(const String& name) { DeleteRecord(m_timers, name); }
void HUDTemplate::RemoveAllTimers() { DeleteAllRecords(m_timers); }

// --- Reading ----------------------------------------------------------------------------------

bool HUDTemplate::Load()
{
    SetLoading(true);
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion))
    {
        SetLoading(false);
        return false;
    }
    ReadBody(file, version);
    file.Close();
    SetLoading(false);
    return true;
}

bool HUDTemplate::Reload()
{
    SetLoading(true);
    RemoveAllComponents();
    RemoveAllActions();
    RemoveAllTimers();
    m_startActionName.Empty();
    SetLoading(false);
    return Load();
}

void HUDTemplate::ReadBody(File& file, uint8_t version)
{
    // A newer file is read with the newest layout known (the header has warned).
    if (version > kFileVersion) version = kFileVersion;
    for (uint32_t section = 0; section < 4; ++section)
    {
        if (!file.BeginReadSection()) continue;
        const uint32_t end = file.GetReadEnd();
        switch (section)
        {
        case 0: ReadStartSection(file, end); break;
        case 1: ReadComponentSection(file, end, version); break;
        case 2: ReadActionSection(file, end, version); break;
        default: ReadTimerSection(file, end); break;
        }
        file.EndReadSection();
    }
}

void HUDTemplate::ReadStartSection(File& file, uint32_t end)
{
    SectionReader in(file, end);
    in.Text(m_startActionName);
}

void HUDTemplate::ReadComponentSection(File& file, uint32_t end, uint8_t version)
{
    SectionReader  in(file, end);
    const uint32_t count = in.U32();
    // The records are read in file order, named and added to the table at once.
    Array<String, kMemoryTagHUD>                names;
    Array<HUDTemplateComponent*, kMemoryTagHUD> records;
    for (uint32_t n = 0; n < count && in.Ok() && in.Left() != 0; ++n)
    {
        String        name = in.Text();
        const uint8_t type = in.U8();
        if (!in.Ok()) break;
        HUDTemplateComponent  scratch;
        HUDTemplateComponent* created = VEK_NEW(HUDTemplateComponent, kMemoryTagHUD);
        if (created && !ListEntry(names, records, name, created))
        {
            VEK_DELETE(created);
            created = nullptr;
        }
        // Without memory for the record the entry is still read, into a scratch record.
        HUDTemplateComponent& r = created ? *created : scratch;
        r.type                  = type;

        in.Text(r.containerName);
        r.flags    = in.U32();
        r.origin   = version >= 5 ? in.U8() : 0;
        r.position = in.Pair();
        r.size     = in.Pair();
        r.rotation = in.F32();
        in.F32(); // reserved
        r.opacity   = in.U8();
        r.fillMode  = in.U8();
        r.blendMode = version >= 7 ? in.U8() : 0;
        r.shapeType = in.U8();
        r.zOrder    = in.U8();
        r.shapeRoundRectangleCornerRadius = version >= 4 ? in.F32() : kDefaultCornerRadius;
        r.backgroundColor = in.Color();
        r.foregroundColor = in.Color();
        r.borderColor     = in.Color();
        const String background = in.Text();
        if (in.Ok()) r.backgroundImage = LoadTexture(background);
        if (version >= 11)
        {
            r.backgroundImageUVOffset = in.Pair();
            r.backgroundImageUVScale  = in.Pair();
            r.backgroundImageAddressingMode[0] = in.U8();
            r.backgroundImageAddressingMode[1] = in.U8();
        }
        else
        {
            r.backgroundImageUVOffset = Vector2(0.0f, 0.0f);
            r.backgroundImageUVScale  = Vector2(1.0f, 1.0f);
            r.backgroundImageAddressingMode[0] = r.backgroundImageAddressingMode[1] = 1;
        }
        if (version >= 2)
        {
            in.Text(r.gainFocusActionName);
            in.Text(r.looseFocusActionName);
            in.Text(r.mouseEnterActionName);
            in.Text(r.mouseLeaveActionName);
        }
        ReadKindPart(in, r, version);

        // The scratch record's references go with it.
        if (!created) ReleaseRecordResources(scratch);
    }
    // Used and empty names become unique by growing a "0" at a time (a name that cannot grow
    // gets no record).
    auto release = [](HUDTemplateComponent*& record) { FreeComponentRecord(record); };
    NameComponentsUniquely(m_components, names, records, release);
    AddListedEntries(m_components, names, records, release);
}

void HUDTemplate::ReadActionSection(File& file, uint32_t end, uint8_t version)
{
    SectionReader  in(file, end);
    const uint32_t count = in.U16();
    // The records are read in file order and added to the table at once.
    Array<String, kMemoryTagHUD>             names;
    Array<HUDTemplateAction*, kMemoryTagHUD> records;
    for (uint32_t n = 0; n < count && in.Ok() && in.Left() != 0; ++n)
    {
        const String name = in.Text();
        const uint32_t commands = in.U16();
        if (!in.Ok()) break;
        // An empty or repeated name is read whole and dropped: the first of a name wins.
        HUDTemplateAction* record = name.IsEmpty() ? nullptr : VEK_NEW(HUDTemplateAction, kMemoryTagHUD);
        if (record && !ListEntry(names, records, name, record))
        {
            VEK_DELETE(record);
            record = nullptr;
        }
        for (uint32_t c = 0; c < commands && in.Ok(); ++c)
        {
            String text;
            in.Text(text);
            if (record && !text.IsEmpty()) record->commands.Add(text);
        }
        String extra;
        if (version >= 9) in.Text(extra);
        if (record) record->extraText.Assign(extra);
    }
    AddListedEntries(m_actions, names, records, [](HUDTemplateAction*& record) { VEK_DELETE(record); });
}

void HUDTemplate::ReadTimerSection(File& file, uint32_t end)
{
    SectionReader  in(file, end);
    const uint32_t count = in.U16();
    // The records are read in file order and added to the table at once; an empty or repeated
    // name is dropped: the first of a name wins.
    Array<String, kMemoryTagHUD>            names;
    Array<HUDTemplateTimer*, kMemoryTagHUD> records;
    for (uint32_t n = 0; n < count && in.Ok() && in.Left() != 0; ++n)
    {
        const String   name   = in.Text();
        const uint32_t period = in.U32();
        String         tick;
        in.Text(tick);
        if (!in.Ok()) break;
        HUDTemplateTimer* record = name.IsEmpty() ? nullptr : VEK_NEW(HUDTemplateTimer, kMemoryTagHUD);
        if (!record) continue;
        record->period = period;
        record->tickActionName.Assign(tick);
        if (!ListEntry(names, records, name, record)) VEK_DELETE(record);
    }
    AddListedEntries(m_timers, names, records, [](HUDTemplateTimer*& record) { VEK_DELETE(record); });
}

// --- Writing ----------------------------------------------------------------------------------

bool HUDTemplate::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;

    file.BeginWriteSection();
    file.WriteString(m_startActionName);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteUInt32(m_components.GetCount());
    for (uint32_t i = 0; i < m_components.GetCount(); ++i)
    {
        HUDTemplateComponent& r = *m_components.GetValueAt(i);
        // A container that is not part of the template makes the component a top-level one.
        if (!r.containerName.IsEmpty() && !m_components.Get(r.containerName)) r.containerName.Empty();
        file.WriteString(m_components.GetKeyAt(i)).WriteUInt8(r.type).WriteString(r.containerName).WriteUInt32(r.flags);
        file.WriteUInt8(r.origin).WriteFloat(r.position.x).WriteFloat(r.position.y).WriteFloat(r.size.x).WriteFloat(r.size.y);
        file.WriteFloat(r.rotation).WriteFloat(0.0f).WriteUInt8(r.opacity).WriteUInt8(r.fillMode).WriteUInt8(r.blendMode);
        file.WriteUInt8(r.shapeType).WriteUInt8(r.zOrder).WriteFloat(r.shapeRoundRectangleCornerRadius);
        file.WriteColor(r.backgroundColor).WriteColor(r.foregroundColor).WriteColor(r.borderColor);
        file.WriteString(NameOf(r.backgroundImage));
        file.WriteVector2(r.backgroundImageUVOffset).WriteVector2(r.backgroundImageUVScale);
        file.WriteUInt8(r.backgroundImageAddressingMode[0]).WriteUInt8(r.backgroundImageAddressingMode[1]);
        file.WriteString(r.gainFocusActionName).WriteString(r.looseFocusActionName);
        file.WriteString(r.mouseEnterActionName).WriteString(r.mouseLeaveActionName);
        WriteKindPart(file, r);
    }
    file.EndWriteSection();

    // The counts are 16-bit: tables that grew past them (never through a file) are cut.
    file.BeginWriteSection();
    const uint32_t actions = m_actions.GetCount() < kMaxU16Count ? m_actions.GetCount() : kMaxU16Count;
    file.WriteUInt16(uint16_t(actions));
    for (uint32_t i = 0; i < actions; ++i)
    {
        const HUDTemplateAction& a        = *m_actions.GetValueAt(i);
        const uint32_t           commands = a.commands.GetCount() < kMaxU16Count ? a.commands.GetCount() : kMaxU16Count;
        file.WriteString(m_actions.GetKeyAt(i)).WriteUInt16(uint16_t(commands));
        for (uint32_t c = 0; c < commands; ++c) file.WriteString(a.commands[c]);
        file.WriteString(a.extraText);
    }
    file.EndWriteSection();

    file.BeginWriteSection();
    const uint32_t timers = m_timers.GetCount() < kMaxU16Count ? m_timers.GetCount() : kMaxU16Count;
    file.WriteUInt16(uint16_t(timers));
    for (uint32_t i = 0; i < timers; ++i)
    {
        const HUDTemplateTimer& t = *m_timers.GetValueAt(i);
        file.WriteString(m_timers.GetKeyAt(i)).WriteUInt32(t.period).WriteString(t.tickActionName);
    }
    file.EndWriteSection();
    return file.Close();
}

// --- Dependencies -----------------------------------------------------------------------------

bool HUDTemplate::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    bool added = false;
    auto add   = [&](const Resource* resource, uint32_t kind) { added |= AddDependency(resource, kind, kindFilter, list, modifiedOnly); };
    // Resources with their own dependencies are asked whether or not they were added.
    auto below = [&](const Resource* resource) {
        if (resource) added |= resource->GetDependencies(kindFilter, list, modifiedOnly);
    };
    for (uint32_t i = 0; i < m_components.GetCount(); ++i)
    {
        const HUDTemplateComponent& r = *m_components.GetValueAt(i);
        add(r.backgroundImage, kResourceTypeTexture);
        // One font field serves every kind; its place in the order is the kind's.
        const bool earlyFont = r.type == HUDElement::kKindLabel || r.type == HUDElement::kKindEdit || r.type == HUDElement::kKindCheck;
        if (earlyFont)
        {
            add(r.font, kResourceTypeFont);
            below(r.font);
        }
        add(r.checkedIcon, kResourceTypeTexture);
        add(r.uncheckedIcon, kResourceTypeTexture);
        if (!earlyFont)
        {
            add(r.font, kResourceTypeFont);
            below(r.font);
        }
        add(r.movie, kResourceTypeMovie);
        below(r.movie);
        add(r.renderMap, kResourceTypeRenderMap);
        below(r.renderMap);
        add(r.pixelMap, kResourceTypePixelMap);
        below(r.pixelMap);
        add(r.listItemsBackgroundImage, kResourceTypeTexture);
        add(r.listItemsBackgroundImageSelected, kResourceTypeTexture);
        static const uint32_t kScrollOrder[] = {
            HUDTemplateComponent::kScrollArrowBottom,      HUDTemplateComponent::kScrollArrowTop,
            HUDTemplateComponent::kScrollBackgroundBottom, HUDTemplateComponent::kScrollBackgroundMiddle,
            HUDTemplateComponent::kScrollBackgroundTop,    HUDTemplateComponent::kScrollForegroundBottom,
            HUDTemplateComponent::kScrollForegroundMiddle, HUDTemplateComponent::kScrollForegroundTop,
        };
        for (uint32_t image : kScrollOrder) add(r.listScrollBarImages[image], kResourceTypeTexture);
        add(r.thumbImage, kResourceTypeTexture);
    }
    return added;
}
