#pragma once
#include <cstdint>

// The engine's pattern matcher: the pattern language of the Lua string library (classes,
// sets, repetitions, anchors, captures, back-references, balanced matches) with two more
// items: "%f[set]" (frontier) and "%f(subpattern)" (look-behind). It works on a byte range
// and keeps its state on the caller's stack; malformed patterns are reported as warnings
// and give no match.
class StringPattern
{
public:
    static constexpr uint32_t kMaxCaptures = 32;
    // Each quantified item that matches nests one level of matching; scripts give the
    // patterns, so the nesting is bounded and a deeper pattern fails the match.
    static constexpr int32_t kMaxMatchDepth = 200;

    // Searches text[start, end) for the first match of pattern. size is the length of the
    // text; end is already clipped to it. On success the match covers [*matchStart, *matchEnd).
    static bool Find(const char* text, uint32_t size, const char* pattern, uint32_t start, uint32_t end,
                     int32_t* matchStart, int32_t* matchEnd);

private:
    struct Capture
    {
        const char* start;
        int32_t     length;
    };

    struct State
    {
        const char* sourceStart;
        const char* sourceEnd;
        int32_t     level;
        Capture     captures[kMaxCaptures];
        int32_t     depth; // levels of matching left
        const char* error; // first pattern error met, reported once the search ends
    };

    static const char* Match(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd);
    static const char* MatchItems(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd);
    static const char* ClassEnd(State& ms, const char* p, const char* pe);
    static bool        SingleMatch(unsigned char c, const char* p, const char* ep);
    static bool        MatchClass(unsigned char c, unsigned char cl);
    static bool        MatchBracketClass(unsigned char c, const char* p, const char* ec);
    static const char* MatchBalance(State& ms, const char* s, const char* p, const char* pe);
    static const char* MaxExpand(State& ms, const char* s, const char* p, const char* ep, const char* pe, const char* mustEnd);
    static const char* MinExpand(State& ms, const char* s, const char* p, const char* ep, const char* pe, const char* mustEnd);
    static const char* StartCapture(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd, int32_t what);
    static const char* EndCapture(State& ms, const char* s, const char* p, const char* pe, const char* mustEnd);
    static const char* MatchCapture(State& ms, const char* s, int l);
    static bool        LookBehind(State& ms, const char* s, const char* sub, const char* subEnd);
    static const char* Fail(State& ms, const char* message);
};
