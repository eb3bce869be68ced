#pragma once
#include <cstdint>

class String;

// Text helpers of the XML parser, on zero-terminated texts. Each returns null for a null
// text. An escape character of 0 means nothing is escaped; otherwise an escape character
// makes the character after it an ordinary one (how far depends on the helper).
class XMLParser
{
public:
    // The first position that is not a space or a character 9 to 13. Inline: the parser
    // skips spaces between every two items.
    static const char* SkipSpaces(const char* text)
    {
        if (!text) return nullptr;
        while (*text == ' ' || (*text >= 9 && *text <= 13)) ++text;
        return text;
    }
    // The first c that is not escaped, or the terminator.
    static const char* FindChar(const char* text, char c, char escape);
    // The first character of set, or the terminator; an escape character itself is never
    // tested, the character after it is.
    static const char* FindAnyOf(const char* text, const char* set, char escape);
    // 0 when the first n characters of pattern equal the text's, compared without regard to
    // case, escape characters of the text skipped; -1 or 1 otherwise.
    static int CompareN(const char* text, const char* pattern, uint32_t n, char escape);
    // The first position where CompareN gives 0, or the terminator. When matchEnd is given
    // it receives the position just after the matched characters (escapes included).
    static const char* FindText(const char* text, const char* pattern, uint32_t n, char escape, const char** matchEnd = nullptr);
    // FindText with the pattern's own length (escape characters not counted).
    static const char* FindString(const char* text, const char* pattern, char escape, const char** matchEnd = nullptr);
    // The '>' that closes a document type declaration, text being just after "<!DOCTYPE",
    // or the terminator. Quoted literals are passed over, and so is an internal subset in
    // brackets with its declarations, literals, comments and processing instructions. The
    // escape character works outside literals and comments only.
    static const char* FindDoctypeEnd(const char* text, char escape);
    // Characters before end (or the terminator when end is null), unescaped escape
    // characters not counted; CopyUnescaped copies them and terminates the buffer.
    static uint32_t    CountUnescaped(char escape, const char* text, const char* end);
    static char*       CopyUnescaped(char* buffer, char escape, const char* text, const char* end);
    // output = [start, end) with tabs, CR and LF removed from its end and then from its
    // beginning; emptied when only spaces are left; with trimSpaces, spaces removed from
    // both ends too.
    static void ExtractText(const char* start, const char* end, String& output, bool trimSpaces);
    // The range ExtractText would copy, in [*first, *last); false when it copies nothing.
    // Inline: the parser asks it for every name and value.
    static bool GetTextRange(const char* start, const char* end, bool trimSpaces, const char** first, const char** last)
    {
        if (!start || !end || end <= start) return false;
        while (end > start && IsLineBreakOrTab(end[-1])) --end;
        while (start < end && IsLineBreakOrTab(*start)) ++start;
        const char* p = start;
        while (p < end && *p == ' ') ++p;
        if (p == end) return false; // nothing but spaces
        if (trimSpaces)
        {
            start = p;
            while (end > start && end[-1] == ' ') --end;
        }
        *first = start;
        *last  = end;
        return true;
    }

private:
    static bool IsLineBreakOrTab(char c) { return c == '\t' || c == '\r' || c == '\n'; }
};
