/*
 * Fills in the parser's default settings and holds the first error of a parse. Once RecordError
 * has set errorFlag, later calls return at once, so ResetError must run before another error can
 * be stored.
 */
#include "EngineCore/HighLevel/XML/XMLParseOptions.h"
#include <cstdarg>
#include <cstdio>
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"

XMLParseOptions::XMLParseOptions()
    : trimSpaces(0), unescape(1), escapeTable(nullptr), escapeChar('\\'), reservedFlag(0), reserved(0), errorFlag(0),
      errorPosition(nullptr), errorOffset(0), errorCode(0)
{
    SetDefaults();
    ResetError();
}

void XMLParseOptions::SetDefaults()
{
    trimSpaces   = 0;
    unescape     = 1;
    escapeTable  = &XMLEscapeTable::GetDefault();
    escapeChar   = '\\';
    reservedFlag = 0;
    reserved     = 0;
}

void XMLParseOptions::ResetError()
{
    errorFlag   = 0;
    errorCode   = kXMLParseErrorNone;
    errorOffset = 0;
    errorMessage.AssignCString(kNoErrorMessage);
}

void XMLParseOptions::RecordError(const char* position, uint32_t code, const char* format, ...)
{
    if (errorFlag) return;
    char    text[String::kFormatBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // A longer message is cut to fit the buffer. A negative result means formatting failed, and
    // the text is then made empty.
    if (n < 0) text[0] = 0;
    errorFlag     = 1;
    errorPosition = position;
    errorCode     = code;
    errorMessage.AssignCString(text);
}
