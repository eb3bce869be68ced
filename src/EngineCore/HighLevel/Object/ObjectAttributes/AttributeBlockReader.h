#pragma once

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

// Reads that stay inside an attribute's record block: a value that would run past its end is not
// read and keeps what it held, so a short block (an empty one among them) never reads the next
// block's bytes.
class AttributeBlockReader
{
public:
    explicit AttributeBlockReader(File& file) : m_file(file), m_end(file.GetReadEnd()) {}
    bool Fits(uint32_t bytes) const { return m_file.GetPosition() <= m_end && m_end - m_file.GetPosition() >= bytes; }
    void Float(float& v)
    {
        if (Fits(4)) m_file.ReadFloat(v);
    }
    void Color(uint32_t& v)
    {
        if (Fits(4)) m_file.ReadColor(v);
    }
    void UInt32(uint32_t& v)
    {
        if (Fits(4)) m_file.ReadUInt32(v);
    }
    void UInt16(uint16_t& v)
    {
        if (Fits(2)) m_file.ReadUInt16(v);
    }
    void UInt8(uint8_t& v)
    {
        if (Fits(1)) m_file.ReadUInt8(v);
    }
    // Empty when the name is absent or longer than what is left of the block.
    String Name()
    {
        String name;
        if (Fits(4)) m_file.ReadString(name, m_end - m_file.GetPosition() - 4);
        return name;
    }

private:
    File&    m_file;
    uint32_t m_end;
};
