#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

// One component of a user's HUD: its kind and the text it shows. Owned by its tree.
class HUDElement
{
public:
    enum : uint8_t
    {
        kKindUnknown   = 0,
        kKindTextField = 6,
    };

    explicit HUDElement(uint8_t kind = kKindUnknown) : m_kind(kind) {}
    HUDElement(const HUDElement&) = delete;
    HUDElement& operator=(const HUDElement&) = delete;

    uint8_t       GetKind() const { return m_kind; }
    bool          IsTextField() const { return m_kind == kKindTextField; }
    const String& GetText() const { return m_text; }
    void          SetText(const String& text) { m_text.Assign(text); }

private:
    uint8_t m_kind;
    String  m_text;
};
