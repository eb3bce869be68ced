#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;

// Kinds of resources.
enum ResourceType : uint32_t
{
    kResourceTypeNone = 0,
    kResourceTypeXML  = 6,
    kResourceTypeLast = 24,
};

// The base of every loadable kind: shared by reference count, known by kind and name,
// loaded from (and, when saveable, saved to) "Resources/<kind folder><name>.<extension>"
// below the data path.
class Resource : public RefCounted
{
public:
    enum Flags : uint32_t
    {
        kFlagSaveable = 2,
    };

    static constexpr const char* kResourceFolder = "Resources/";

    explicit Resource(uint32_t kind);
    ~Resource() override;

    uint32_t      GetKind() const { return m_kind; }
    const String& GetName() const { return m_name; }
    void          SetName(const String& name) { m_name = name; }
    uint32_t      GetFlags() const { return m_flags; }
    void          SetFlags(uint32_t flags) { m_flags = flags; }
    bool          IsSaveable() const { return (m_flags & kFlagSaveable) != 0; }
    uint32_t      GetFileTagKind() const { return m_fileTagKind; }
    void          SetLoading(bool loading) { m_loading = loading; }
    bool          IsLoading() const { return m_loading; }
    Resource*     GetThis() { return this; }

    virtual bool Load() { return false; }
    virtual bool Reload() { return Load(); }
    virtual bool Save() { return false; }

    // Opens the resource's file for writing (mode 0: text) with a 1 MB reserve; refuses,
    // with a warning, a resource that has no name or cannot be saved.
    bool OpenForSave(File& file, uint32_t mode) const;

    // The folder and the extension of a kind's files; null (after "Unknown resource type"
    // for a kind outside the table's range) when the kind has none.
    static const char* GetTypeFolder(uint32_t kind);
    static const char* GetTypeExtension(uint32_t kind);

private:
    uint32_t m_kind;
    String   m_name;
    uint32_t m_flags;
    uint32_t m_fileTagKind;
    bool     m_loading;
};
