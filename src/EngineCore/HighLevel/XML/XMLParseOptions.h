#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

class XMLEscapeTable;

// Codes of the parse errors.
enum XMLParseError : uint32_t
{
    kXMLParseErrorNone      = 0,
    kXMLParseErrorNotClosed = 2, // an element's content or tag does not end
    kXMLParseErrorNotFound  = 3, // an expected character or terminator is missing
    kXMLParseErrorAttribute = 4, // an attribute's name or value does not end
    kXMLParseErrorTooDeep   = 5, // elements nested deeper than the parser accepts
};

// How a text is parsed, and the first error the parse met. Only the first error is kept:
// every error path records only while the flag is clear.
struct XMLParseOptions
{
    static constexpr const char* kNoErrorMessage = "no error occurs";

    uint8_t               trimSpaces;
    uint8_t               unescape;
    const XMLEscapeTable* escapeTable;
    char                  escapeChar;
    uint8_t               reservedFlag;
    uint32_t              reserved;
    uint8_t               errorFlag;
    const char*           errorPosition;
    uint32_t              errorOffset;
    uint32_t              errorCode;
    String                errorMessage;

    XMLParseOptions();
    // trim 0, unescape 1, the default entity table, backslash as escape character.
    void SetDefaults();
    // Clears flag, code, offset and message; the position is left as it is.
    void ResetError();
    // Records an error unless one is recorded already.
    void RecordError(const char* position, uint32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
};
