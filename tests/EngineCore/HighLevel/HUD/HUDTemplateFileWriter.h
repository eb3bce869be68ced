#pragma once
// Lays down HUD template files of any version, field by field as each version stores them,
// with fixed values the tests read back. Version 12 files in the tests come from
// HUDTemplate::Save; this writer is for the older layouts (and for damaged files).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class HUDTemplateFileWriter
{
public:
    std::vector<uint8_t> bytes;

    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void I16(int16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void Text(const std::string& s)
    {
        U32(uint32_t(s.size()));
        Raw(s.data(), s.size());
    }
    void Raw(const void* p, size_t n) { bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }

    void Header(uint8_t version, const char* tag = "NcX")
    {
        Text(tag);
        U8(version);
    }
    // A section: its size is patched in by End.
    void Begin()
    {
        m_open.push_back(bytes.size());
        U32(0);
    }
    void End()
    {
        const size_t   at   = m_open.back();
        const uint32_t size = uint32_t(bytes.size() - at - 4);
        m_open.pop_back();
        std::memcpy(&bytes[at], &size, 4);
    }

    // Fixed values of every entry written here.
    static constexpr uint32_t kFlags = 0x0B, kBackground = 0x11223344u, kForeground = 0x55667788u, kBorder = 0x99AABBCCu;

    // The common part of a component entry in `version`'s layout.
    void Common(uint8_t version, const std::string& name, uint8_t type, const std::string& container = "", const std::string& background = "")
    {
        Text(name);
        U8(type);
        Text(container);
        U32(kFlags);
        if (version >= 5) U8(2); // origin
        F32(0.1f), F32(0.2f);    // position
        F32(0.3f), F32(0.4f);    // size
        F32(0.5f);               // rotation
        F32(9.0f);               // reserved
        U8(200);                 // opacity
        U8(1);                   // fill mode
        if (version >= 7) U8(2); // blend mode
        U8(1);                   // shape
        U8(3);                   // z order
        if (version >= 4) F32(0.2f);
        U32(kBackground), U32(kForeground), U32(kBorder);
        Text(background);
        if (version >= 11)
        {
            F32(0.25f), F32(0.5f), F32(2.0f), F32(3.0f);
            U8(0), U8(2);
        }
        if (version >= 2)
        {
            Text("gain"), Text("loose"), Text("enter"), Text("leave");
        }
    }
    void TextBlock(uint8_t version, bool withFont)
    {
        Text("hi");
        F32(0.5f), F32(0.1f);
        if (version >= 8) F32(0.3f);
        U8(1); // case
        if (version >= 11) U8(1);
        if (version >= 12) U8(1);
        U8(1), U8(2); // alignment
        if (withFont) Text("");
    }
    // The kind part of Button (2), List (3), Label (4), Edit (6), Check (15); nothing for others.
    void KindPart(uint8_t version, uint8_t type)
    {
        switch (type)
        {
        case 2:
            TextBlock(version, version >= 1);
            if (version >= 3) Text("click");
            if (version >= 1) Text("clicked");
            break;
        case 3:
            U8(0x05);
            F32(0.5f), F32(0.1f);
            if (version >= 8) F32(0.3f);
            U8(1);
            if (version >= 11) U8(1);
            if (version >= 12) U8(1);
            F32(0.01f), F32(0.02f);
            Text("");
            Text("selected");
            F32(0.1f);
            if (version >= 6)
            {
                Text(""), Text("");
                for (uint32_t k = 1; k <= 7; ++k) U32(0x01010101u * k);
                for (int k = 0; k < 8; ++k) Text("");
            }
            if (version >= 10) F32(0.07f), F32(0.08f);
            break;
        case 4: TextBlock(version, version >= 1); break;
        case 6:
            if (version >= 12) U8(1);
            TextBlock(version, version >= 1);
            if (version >= 1) Text("changed");
            break;
        case 15:
            if (version >= 12) U8(1);
            TextBlock(version, true);
            Text("on"), Text("off");
            Text(""), Text("");
            break;
        default: break;
        }
    }

private:
    std::vector<size_t> m_open;
};
