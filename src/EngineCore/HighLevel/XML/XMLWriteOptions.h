#pragma once
#include <cstdint>

class XMLEscapeTable;

// How a tree is printed. depth is the current indentation and changes while a tree is
// written, so one options record serves one write at a time.
struct XMLWriteOptions
{
    uint8_t               indent;
    uint8_t               escape;
    char                  quote;
    const XMLEscapeTable* escapeTable;
    uint32_t              depth;

    // The shared default: tabs, escaping on, double quotes, the default table, depth 0.
    // Every document the engine prints is written with it.
    static XMLWriteOptions& GetDefault();
};
