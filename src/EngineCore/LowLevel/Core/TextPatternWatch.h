#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

// Watches a text that is written piece by piece for a set of patterns known before the first
// piece, and tells which patterns have appeared in it so far, anywhere, also across pieces.
// Each byte fed costs a constant amount of work on average and each pattern is found once, so
// watching a text of n bytes for patterns of m bytes in all costs O(n + m), however the
// patterns overlap (an automaton of the patterns with fall-back links).
//
// Use: Reserve the patterns' total length, AddPattern each, Finish, then Feed the text and
// ask HasAppeared. Nothing is shared between watches; one thread at a time.
class TextPatternWatch
{
public:
    static constexpr uint32_t kNoPattern = 0xFFFFFFFFu;

    TextPatternWatch();
    ~TextPatternWatch();
    TextPatternWatch(const TextPatternWatch&) = delete;
    TextPatternWatch& operator=(const TextPatternWatch&) = delete;

    // Room for patterns of totalBytes bytes in all; false when memory runs out.
    bool     Reserve(uint64_t totalBytes);
    // The pattern's number (one text, one number); kNoPattern for an empty pattern, past the
    // room reserved or after Finish.
    uint32_t AddPattern(const char* text, uint32_t length);
    // The number of a pattern added before; kNoPattern for any other text.
    uint32_t FindPattern(const char* text, uint32_t length) const;
    // Ends the patterns; false when memory runs out (nothing is found then).
    bool     Finish();
    // The next piece of the text.
    void     Feed(const char* text, uint32_t length);
    bool     HasAppeared(uint32_t pattern) const;

private:
    enum NodeFlags : uint8_t { kEndsPattern = 1, kAppeared = 2 };

    uint32_t Step(uint32_t node, uint8_t byte) const;
    uint32_t Slot(uint32_t node, uint8_t byte) const;
    // Doubles the child links; false when memory runs out.
    bool     GrowSlots();

    // Node 0 is the empty prefix; every other node is a prefix of a pattern, one byte longer
    // than its parent.
    Array<uint32_t, kMemoryTagMisc> m_parents;
    Array<uint8_t, kMemoryTagMisc>  m_bytes;
    Array<uint8_t, kMemoryTagMisc>  m_flags;
    // The longest proper suffix of a node's text that is also a node.
    Array<uint32_t, kMemoryTagMisc> m_fallbacks;
    // The longest proper suffix of a node's text that is a whole pattern (0: none).
    Array<uint32_t, kMemoryTagMisc> m_shorterPatterns;
    // The child links, open addressing by (parent, byte): a child's node number, 0 for free.
    Array<uint32_t, kMemoryTagMisc> m_slots;
    uint32_t                        m_room;  // nodes reserved, node 0 included
    uint32_t                        m_state; // the node of the longest suffix of the text fed
    bool                            m_finished;
};
