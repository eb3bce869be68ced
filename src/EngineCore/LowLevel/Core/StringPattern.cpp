/*
 * Finds the first place in a text where a Lua-style pattern matches, by backtracking. FindPattern
 * turns a String and its limits into a range, and Find tries one start position after another in
 * it. At each one Match spends one unit of the depth budget and MatchItems walks the pattern;
 * captures and repetitions call Match again for the rest of the pattern, so a non-null result is
 * the end of the whole match and not of one item. The State carries the text's bounds, the
 * captures and the first error through these calls. Null means either no match or an error, so
 * code that would try an alternative looks at the error first.
 */
#include "EngineCore/LowLevel/Core/StringPattern.h"
#include <cstddef>
#include <cstring>
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"

// The pattern is carried as a [p, pe) range rather than up to a zero byte, so that a
// look-behind subpattern can be matched in place inside the pattern that holds it.
// mustEnd, when set, makes the end of the pattern succeed only at that position: a
// look-behind subpattern has to end exactly where the look-behind stands.

namespace
{
constexpr char    kEscape          = '%';
// Both marks are stored in a capture's length, where a finished capture has 0 or more, so they
// must stay negative and distinct.
constexpr int32_t kCaptureOpen     = -1;
constexpr int32_t kCapturePosition = -2;

// These tests cover ASCII only and ignore the locale. Bytes from 128 up belong to none of the
// classes, so negated classes such as %W accept them.
inline bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsAlpha(unsigned char c) { return IsLower(c) || IsUpper(c); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(unsigned char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsControl(unsigned char c) { return c < 32 || c == 127; }
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline bool IsPunct(unsigned char c) { return c > 32 && c < 127 && !IsAlnum(c); }
inline bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline unsigned char ToLower(unsigned char c) { return IsUpper(c) ? static_cast<unsigned char>(c + 32) : c; }
}

const char* StringPattern::Fail(State& ms, const char* message)
{
    // The first error is kept, and the null result lets a caller fail in the same statement.
    if (!ms.error) ms.error = message;
    return nullptr;
}

bool StringPattern::MatchClass(unsigned char c, unsigned char cl)
{
    bool res;
    switch (ToLower(cl))
    {
    case 'a': res = IsAlpha(c); break;
    case 'c': res = IsControl(c); break;
    case 'd': res = IsDigit(c); break;
    case 'l': res = IsLower(c); break;
    case 'p': res = IsPunct(c); break;
    case 's': res = IsSpace(c); break;
    case 'u': res = IsUpper(c); break;
    case 'w': res = IsAlnum(c); break;
    case 'x': res = IsHex(c); break;
    case 'z': res = (c == 0); break;
    // A character that names no class stands for itself, so %. is a plain dot. Returning here also
    // skips the negation below for capitals such as %Q.
    default: return cl == c;
    }
    // A capital letter negates its class: %D accepts what %d refuses.
    return IsUpper(cl) ? !res : res;
}

// p is at '[', ec at the ']' that closes the set.
bool StringPattern::MatchBracketClass(unsigned char c, const char* p, const char* ec)
{
    bool sig = true;
    if (p[1] == '^')
    {
        sig = false;
        ++p;
    }
    while (++p < ec)
    {
        if (*p == kEscape)
        {
            ++p;
            // The first member that fits decides: sig is true for a plain set and false after '^'.
            if (MatchClass(c, static_cast<unsigned char>(*p))) return sig;
        }
        else if (p[1] == '-' && p + 2 < ec)
        {
            p += 2;
            if (static_cast<unsigned char>(p[-2]) <= c && c <= static_cast<unsigned char>(*p)) return sig;
        }
        else if (static_cast<unsigned char>(*p) == c)
            return sig;
    }
    return !sig;
}

// The end of the single item at p, or null (with the error recorded) when it is malformed.
const char* StringPattern::ClassEnd(State& ms, const char* p, const char* pe)
{
    switch (*p++)
    {
    case kEscape:
        if (p >= pe) return Fail(ms, "malformed pattern (ends with `%')");
        return p + 1;
    case '[':
        if (p < pe && *p == '^') ++p;
        // The first character of the set is taken before looking for ']', so "[]]" and
        // "[^]]" hold a ']'.
        do
        {
            if (p >= pe) return Fail(ms, "malformed pattern (missing `]')");
            // The character after % is skipped along with it, so "%]" does not close the set.
            if (*(p++) == kEscape && p < pe) ++p;
        } while (p >= pe || *p != ']');
        return p + 1;
    default:
        return p;
    }
}

// Tests one character against the item [p, ep) without looking at the text's end; the callers
// compare with sourceEnd first. For a set, ep - 1 is its closing bracket.
bool StringPattern::SingleMatch(unsigned char c, const char* p, const char* ep)
{
    switch (*p)
    {
    case '.': return true;
    case kEscape: return MatchClass(c, static_cast<unsigned char>(p[1]));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

// p is at the two delimiters after %b. For "()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the
// result is offset 7, just past the outer ')'.
const char* StringPattern::MatchBalance(State& ms, const char* s, const char* p, const char* pe)
{
    if (p >= pe || p + 1 >= pe) return Fail(ms, "unbalanced pattern");
    if (s >= ms.sourceEnd || *s != *p) return nullptr;
    char b = *p, e = p[1];
    int  depth = 1;
    while (++s < ms.sourceEnd)
    {
        // The closing delimiter is tested first, so when both delimiters are the same character
        // its next occurrence ends the match.
        if (*s == e)
        {
            if (--depth == 0) return s + 1;
        }
        else if (*s == b)
            ++depth;
    }
    return nullptr;
}

const char* StringPattern::MaxExpand(State& ms, const char* s, const char* p, const char* ep, const char* pe, const char* mustEnd)
{
    // Signed, because the loop below ends by stepping from 0 to -1. For "a*ab" on "aaab" the run
    // is 3 long; the rest "ab" fails at offset 3 and matches at offset 2.
    std::ptrdiff_t i = 0;
    while (s + i < ms.sourceEnd && SingleMatch(static_cast<unsigned char>(s[i]), p, ep)) ++i;
    // Longest first, then one fewer at a time until the rest matches.
    while (i >= 0)
    {
        const char* res = Match(ms, s + i, ep + 1, pe, mustEnd);
        if (res || ms.error) return res;
        --i;
    }
    return nullptr;
}

// The reverse of MaxExpand: the rest is tried with no repetition first, and one more character is
// taken only after it fails.
const char* StringPattern::MinExpand(State& ms, const char* s, const char* p, const char* ep, const char* pe, const char* mustEnd)
{
    for (;;)
    {
        const char* res = Match(ms, s, ep + 1, pe, mustEnd);
        if (res || ms.error) return res;
        if (s < ms.sourceEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep)) ++s;
        else return nullptr;
    }
}

// Records where the capture begins, then matches the rest of the pattern from inside this call, so
// that a failure can be undone here. p is already past the parenthesis, or past both for a
// position capture.
const char* StringPattern::StartCapture(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd, int32_t what)
{
    int32_t level = ms.level;
    if (level >= int32_t(kMaxCaptures)) return Fail(ms, "too many captures");
    ms.captures[level].start  = s;
    ms.captures[level].length = what;
    ms.level = level + 1;
    const char* res = Match(ms, s, p, pe, mustEnd);
    if (!res) ms.level--;
    return res;
}

const char* StringPattern::EndCapture(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd)
{
    // The innermost open capture is closed. In "(a(b)c)" the first ')' closes capture 1; the
    // second skips it, as its length is set by then, and closes capture 0. Position captures are
    // skipped too.
    int32_t l = ms.level - 1;
    while (l >= 0 && ms.captures[l].length != kCaptureOpen) --l;
    if (l < 0) return Fail(ms, "invalid capture index");
    ms.captures[l].length = int32_t(s - ms.captures[l].start);
    const char* res = Match(ms, s, p, pe, mustEnd);
    // Reopened, because an earlier repetition may try another length and reach this ')' again.
    if (!res) ms.captures[l].length = kCaptureOpen;
    return res;
}

const char* StringPattern::MatchCapture(State& ms, const char* s, int l)
{
    // l arrives as the digit character: '1' becomes index 0, and '0' becomes -1, which is reported
    // as an error.
    l -= '1';
    if (l < 0 || l >= ms.level || ms.captures[l].length == kCaptureOpen) return Fail(ms, "invalid capture index");
    int32_t length = ms.captures[l].length;
    if (length < 0) return nullptr; // a position capture has no text to repeat
    // The remaining length is compared first, so memcmp stays within the range being searched.
    if (ms.sourceEnd - s >= length && std::memcmp(ms.captures[l].start, s, size_t(length)) == 0) return s + length;
    return nullptr;
}

// True when the subpattern [sub, subEnd) matches a range that ends exactly at s.
bool StringPattern::LookBehind(State& ms, const char* s, const char* sub, const char* subEnd)
{
    if (sub == subEnd) return true;
    const char* savedEnd   = ms.sourceEnd;
    int32_t     savedLevel = ms.level;
    // The subpattern sees s as the end of the text, so its repetitions stop there and a final '$'
    // in it matches there.
    ms.sourceEnd = s;
    bool found = false;
    // Starts run from the beginning of the text up to s itself, which lets a subpattern that can
    // match nothing succeed.
    for (const char* from = ms.sourceStart; from <= s && !found && !ms.error; ++from)
    {
        ms.level = savedLevel;
        found    = Match(ms, from, sub, subEnd, s) != nullptr;
    }
    ms.sourceEnd = savedEnd;
    // After a success the level stays as the subpattern left it, so its captures can be used by
    // later back references.
    if (!found) ms.level = savedLevel;
    return found;
}

const char* StringPattern::Match(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd)
{
    // The budget limits how deeply the matcher recurses. The check comes before the decrement, so
    // each decrement is paired with the increment below.
    if (ms.depth <= 0) return Fail(ms, "pattern too complex");
    --ms.depth;
    const char* res = MatchItems(ms, s, p, pe, mustEnd);
    ++ms.depth;
    return res;
}

// Plain items and assertions advance s and p in this loop and cost no depth. Captures and
// repetitions hand the rest of the pattern to Match.
const char* StringPattern::MatchItems(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd)
{
    for (;;)
    {
        if (ms.error) return nullptr;
        if (p >= pe) return (!mustEnd || s == mustEnd) ? s : nullptr;
        switch (*p)
        {
        case '(':
            if (p + 1 < pe && p[1] == ')') return StartCapture(ms, s, p + 2, pe, mustEnd, kCapturePosition);
            return StartCapture(ms, s, p + 1, pe, mustEnd, kCaptureOpen);
        case ')':
            return EndCapture(ms, s, p + 1, pe, mustEnd);
        case '$':
            // Only as the last character of the pattern is '$' an anchor; elsewhere it leaves the
            // switch and is matched as an ordinary character.
            if (p + 1 == pe) return (s == ms.sourceEnd && (!mustEnd || s == mustEnd)) ? s : nullptr;
            break;
        case kEscape:
            if (p + 1 >= pe) break; // reported by ClassEnd
            if (p[1] == 'b')
            {
                s = MatchBalance(ms, s, p + 2, pe);
                if (!s) return nullptr;
                // Steps over all four characters: %, b and the two delimiters.
                p += 4;
                continue;
            }
            if (p[1] == 'f')
            {
                p += 2;
                if (p < pe && *p == '[')
                {
                    const char* ep = ClassEnd(ms, p, pe);
                    if (!ep) return nullptr;
                    // The start of the text counts as preceded by a zero byte. The frontier holds
                    // where the previous character is outside the set and the current one inside:
                    // %f[%w] on " cat" holds at offset 1. It consumes nothing, so s stays put.
                    unsigned char previous = (s == ms.sourceStart) ? 0 : static_cast<unsigned char>(s[-1]);
                    if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(static_cast<unsigned char>(*s), p, ep - 1))
                        return nullptr;
                    p = ep;
                    continue;
                }
                if (p < pe && *p == '(')
                {
                    // Looks for the parenthesis that closes the look-behind, counting nested ones
                    // and stepping over characters escaped with %.
                    const char* q     = p + 1;
                    int         depth = 1;
                    for (; q < pe; ++q)
                    {
                        if (*q == kEscape)
                        {
                            if (++q >= pe) break;
                        }
                        else if (*q == '(')
                            ++depth;
                        else if (*q == ')' && --depth == 0)
                            break;
                    }
                    if (q >= pe) return Fail(ms, "malformed pattern (missing `)')");
                    if (!LookBehind(ms, s, p + 1, q)) return nullptr;
                    // Only the pattern advances; the text before s was checked but not consumed.
                    p = q + 1;
                    continue;
                }
                return Fail(ms, "missing `[' or `(' after `%f' in pattern");
            }
            if (IsDigit(static_cast<unsigned char>(p[1])))
            {
                s = MatchCapture(ms, s, static_cast<unsigned char>(p[1]));
                if (!s) return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }

        // A single item with an optional repetition sign.
        const char* ep = ClassEnd(ms, p, pe);
        if (!ep) return nullptr;
        bool m = s < ms.sourceEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep);
        // Zero when the item ends the pattern, which selects the default case.
        char sign = ep < pe ? *ep : 0;
        switch (sign)
        {
        case '?':
        {
            if (m)
            {
                // Taking the character is tried first. For "a?ab" on "ab" the rest fails at offset
                // 1, so the loop goes on without the item and matches "ab" from offset 0.
                const char* res = Match(ms, s + 1, ep + 1, pe, mustEnd);
                if (res || ms.error) return res;
            }
            p = ep + 1;
            continue;
        }
        case '*':
            return MaxExpand(ms, s, p, ep, pe, mustEnd);
        case '+':
            // The first repetition is already matched by m, so MaxExpand starts one character
            // later and may add none.
            return m ? MaxExpand(ms, s + 1, p, ep, pe, mustEnd) : nullptr;
        case '-':
            return MinExpand(ms, s, p, ep, pe, mustEnd);
        default:
            if (!m) return nullptr;
            ++s;
            p = ep;
            continue;
        }
    }
}

// Searches [start, end) and reports offsets from the beginning of text, not from start. On failure
// the two outputs are left untouched; either may be null.
bool StringPattern::Find(const char* text, uint32_t size, const char* pattern, uint32_t start, uint32_t end,
                         int32_t* matchStart, int32_t* matchEnd)
{
    if (!text || !pattern || !*pattern || start > end || end > size) return false;
    bool anchored = (*pattern == '^');
    const char* p  = anchored ? pattern + 1 : pattern;
    // The pattern ends at its first zero byte, so a zero in the text has to be written as %z.
    const char* pe = pattern + std::strlen(pattern);

    State ms;
    // The text's own beginning, not start, so %f can look at characters before the searched range:
    // "%f(a)b" on "ab" with start 1 matches from 1 to 2.
    ms.sourceStart = text;
    // The end of the range acts as the end of the text, so '$' matches there even when more
    // characters follow.
    ms.sourceEnd   = text + end;
    ms.level       = 0;
    ms.depth       = kMaxMatchDepth;
    ms.error       = nullptr;

    const char* s = text + start;
    do
    {
        ms.level = 0;
        const char* e = Match(ms, s, p, pe, nullptr);
        if (ms.error) break;
        if (e)
        {
            if (matchStart) *matchStart = int32_t(s - text);
            if (matchEnd) *matchEnd = int32_t(e - text);
            return true;
        }
    } while (s++ < ms.sourceEnd && !anchored);

    // A malformed or too complex pattern gives the caller the same false as no match; only the log
    // tells them apart.
    if (ms.error) Log::Warning(kLogChannelNone, ms.error);
    return false;
}

bool String::FindPattern(const char* pattern, int32_t* matchStart, int32_t* matchEnd, uint32_t start, uint32_t end) const
{
    if (!pattern || !*pattern || IsEmpty() || start >= GetSize()) return false;
    uint32_t length   = GetLength();
    // kNotFound, or an end at or past GetSize(), searches up to the string's length.
    uint32_t rangeEnd = (end == kNotFound || end >= GetSize()) ? length : end;
    if (rangeEnd < start) return false;
    return StringPattern::Find(Chars(), length, pattern, start, rangeEnd, matchStart, matchEnd);
}
