#pragma once
#include <string>
#include <vector>
#include <cstdint>

// Records every report that reaches the log's hooks while it lives.
class LogCapture
{
public:
    struct Entry
    {
        char        level; // 'E', 'W' or 'M'
        uint32_t    channel;
        std::string text;
    };

    LogCapture();
    ~LogCapture();

    const std::vector<Entry>& Entries() const;
    bool Contains(const std::string& text) const;      // an entry whose text is exactly this
    bool ContainsSubstring(const std::string& part) const;
    void Clear();
};
