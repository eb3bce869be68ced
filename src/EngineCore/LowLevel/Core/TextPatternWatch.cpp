/*
 * Builds a trie of the patterns in flat arrays, turns it into an automaton with fall-back links,
 * and runs the text through it byte by byte. Reserve makes the root and the room, AddPattern grows
 * the trie, Finish computes the links from it, and Feed follows them, so the calls must come in
 * that order. A node's index doubles as the pattern number handed to the caller. Children are
 * found through one hash table keyed by parent and byte, where 0 can mean "no child" because the
 * root is nobody's child.
 */
#include "EngineCore/LowLevel/Core/TextPatternWatch.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

namespace
{
// The slot table is kept at most half full, so that a probe ends soon.
constexpr uint64_t kMaxNodes       = 0x3FFFFFFFu;
// Must be a power of two: places are masked with count - 1, and doubling keeps it one.
constexpr uint32_t kFirstSlotCount = 1024;

uint32_t Hash(uint32_t node, uint8_t byte) { return (node * 0x9E3779B1u) ^ (uint32_t(byte) * 0x85EBCA77u); }

// Replaces the contents with count copies of value. Running out of memory shows as a capacity
// still below count after Reserve, so that is checked before anything is added.
template <typename T, MemoryTag Tag>
bool Fill(Array<T, Tag>& array, uint32_t count, const T& value)
{
    array.RemoveAll(true);
    array.Reserve(count);
    if (array.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) array[array.AddEmpty(false)] = value;
    return true;
}
} // namespace

TextPatternWatch::TextPatternWatch() : m_room(0), m_state(0), m_finished(false) {}

TextPatternWatch::~TextPatternWatch() {}

// Call it once, on a fresh watch: the adds below append, and the root must be node 0. The worst
// case is one node per byte plus the root, so "he" and "she" reserve 6 nodes even if beginnings
// turn out to be shared.
bool TextPatternWatch::Reserve(uint64_t totalBytes)
{
    const uint64_t nodes = totalBytes + 1;
    bool           ok    = nodes <= kMaxNodes;
    if (ok)
    {
        m_parents.Reserve(uint32_t(nodes));
        ok = m_parents.GetCapacity() >= nodes;
        for (Array<uint8_t, kMemoryTagMisc>* array : {&m_bytes, &m_flags})
        {
            array->Reserve(uint32_t(nodes));
            ok = ok && array->GetCapacity() >= nodes;
        }
        // Patterns share their beginnings: the child links start small and grow.
        ok = ok && Fill(m_slots, kFirstSlotCount, 0u);
    }
    if (!ok)
    {
        Log::WarningF(kLogChannelNone, "Not enough memory to watch a text for patterns of %llu bytes", (unsigned long long)totalBytes);
        return false;
    }
    // Set only on success; while it is 0, AddPattern, FindPattern and Finish refuse to work.
    m_room = uint32_t(nodes);
    // The empty prefix.
    m_parents.Add(0);
    m_bytes.Add(0);
    m_flags.Add(0);
    return true;
}

// Rehashes into a table of twice the size. When the new table can't be had, the old one is
// untouched; when the final copy falls short, false makes AddPattern shut the watch down.
bool TextPatternWatch::GrowSlots()
{
    const uint64_t capacity = uint64_t(m_slots.GetCount()) * 2;
    Array<uint32_t, kMemoryTagMisc> bigger;
    if (capacity > 0x80000000ull || !Fill(bigger, uint32_t(capacity), 0u)) return false;
    // A child's place follows from its parent and byte, which every node keeps.
    for (uint32_t node = 1; node < m_parents.GetCount(); ++node)
    {
        uint32_t i = Hash(m_parents[node], m_bytes[node]) & uint32_t(capacity - 1);
        while (bigger[i] != 0) i = (i + 1) & uint32_t(capacity - 1);
        bigger[i] = node;
    }
    m_slots.RemoveAll(true);
    m_slots = bigger;
    return m_slots.GetCount() == capacity;
}

// Linear probing: gives the place of the child, or the first free place where it would go. Parent
// and byte are compared because different pairs can share a hash. The loop ends only because the
// table always keeps free places.
uint32_t TextPatternWatch::Slot(uint32_t node, uint8_t byte) const
{
    const uint32_t mask = m_slots.GetCount() - 1;
    for (uint32_t i = Hash(node, byte) & mask;; i = (i + 1) & mask)
    {
        const uint32_t child = m_slots[i];
        if (child == 0 || (m_parents[child] == node && m_bytes[child] == byte)) return i;
    }
}

uint32_t TextPatternWatch::Step(uint32_t node, uint8_t byte) const { return m_slots[Slot(node, byte)]; }

// Walks down from the root and adds the nodes that are missing. After "hers" has made nodes 1 to
// 4, adding "he" makes none and returns 2.
uint32_t TextPatternWatch::AddPattern(const char* text, uint32_t length)
{
    if (length == 0 || m_finished || m_room == 0) return kNoPattern;
    uint32_t node = 0;
    // With 1024 slots, the table doubles once 512 nodes exist, since (512 + 1) * 2 = 1026.
    for (uint32_t i = 0; i < length; ++i)
    {
        // Room for one more node before its place is looked for.
        if ((uint64_t(m_parents.GetCount()) + 1) * 2 > m_slots.GetCount() && !GrowSlots())
        {
            Log::Warning(kLogChannelNone, "Not enough memory to watch a text for patterns");
            m_room = 0;
            return kNoPattern;
        }
        const uint8_t  byte = uint8_t(text[i]);
        const uint32_t slot = Slot(node, byte);
        if (m_slots[slot] == 0)
        {
            // Checked only when a node is missing, so a pattern made of existing nodes still
            // succeeds in a full trie. Nodes added before the refusal stay, but without the end
            // flag they are not reported.
            if (m_parents.GetCount() >= m_room) return kNoPattern;
            m_slots[slot] = m_parents.GetCount();
            m_parents.Add(node);
            m_bytes.Add(byte);
            m_flags.Add(0);
        }
        node = m_slots[slot];
    }
    m_flags[node] |= kEndsPattern;
    return node;
}

// A text that is merely the beginning of a pattern reaches a node without the end flag and gives
// kNoPattern.
uint32_t TextPatternWatch::FindPattern(const char* text, uint32_t length) const
{
    if (length == 0 || m_room == 0) return kNoPattern;
    uint32_t node = 0;
    for (uint32_t i = 0; i < length && node != kNoPattern; ++i)
    {
        node = Step(node, uint8_t(text[i]));
        if (node == 0) node = kNoPattern;
    }
    return node != kNoPattern && (m_flags[node] & kEndsPattern) ? node : kNoPattern;
}

// Calling it again after success just returns true. On failure m_finished stays false, so Feed
// ignores its input.
bool TextPatternWatch::Finish()
{
    if (m_finished || m_room == 0) return m_finished;
    const uint32_t count = m_parents.GetCount();
    // The links of a node need those of every shorter node: the nodes go in order of depth
    // (a counting sort; a child is always numbered after its parent, so depths come in one
    // pass).
    Array<uint32_t, kMemoryTagMisc> depths, starts, order;
    if (!Fill(depths, count, 0u) || !Fill(order, count, 0u) || !Fill(m_fallbacks, count, 0u) ||
        !Fill(m_shorterPatterns, count, 0u))
    {
        Log::Warning(kLogChannelNone, "Not enough memory to watch a text for patterns");
        return false;
    }
    uint32_t deepest = 0;
    for (uint32_t node = 1; node < count; ++node)
    {
        depths[node] = depths[m_parents[node]] + 1;
        if (depths[node] > deepest) deepest = depths[node];
    }
    if (!Fill(starts, deepest + 2, 0u))
    {
        Log::Warning(kLogChannelNone, "Not enough memory to watch a text for patterns");
        return false;
    }
    // Counts are stored one place up, so that after the running sum starts[d] is the first
    // position of depth d. For "he" and "she" the depths 0,1,2,1,2,3 give starts 0,1,3,5,6 and the
    // order 0,1,3,2,4,5.
    for (uint32_t node = 0; node < count; ++node) ++starts[depths[node] + 1];
    for (uint32_t d = 1; d < starts.GetCount(); ++d) starts[d] += starts[d - 1];
    for (uint32_t node = 0; node < count; ++node) order[starts[depths[node]]++] = node;

    for (uint32_t i = 1; i < count; ++i)
    {
        const uint32_t node   = order[i];
        const uint32_t parent = m_parents[node];
        uint32_t       link   = 0;
        // A node of depth 1 must fall back to the root: looking its byte up from the root would
        // find the node itself.
        if (parent != 0)
        {
            // The longest suffix of the parent that goes on with this byte.
            for (uint32_t candidate = m_fallbacks[parent];; candidate = m_fallbacks[candidate])
            {
                const uint32_t next = Step(candidate, m_bytes[node]);
                if (next != 0)
                {
                    link = next;
                    break;
                }
                if (candidate == 0) break;
            }
        }
        m_fallbacks[node]       = link;
        // The link is shorter than the node, so its own entry is already final. With "he" and
        // "she", the node of "she" links to that of "he", which is also its shorter pattern.
        m_shorterPatterns[node] = (m_flags[link] & kEndsPattern) ? link : m_shorterPatterns[link];
    }
    m_state    = 0;
    m_finished = true;
    return true;
}

// The state survives between calls: "sh" and then "e" marks both "she" and "he". A byte deepens
// the state by at most one and each fall-back shortens it, which bounds the inner loop over the
// whole text.
void TextPatternWatch::Feed(const char* text, uint32_t length)
{
    if (!m_finished) return;
    uint32_t state = m_state;
    for (uint32_t i = 0; i < length; ++i)
    {
        const uint8_t byte = uint8_t(text[i]);
        for (;;)
        {
            const uint32_t next = Step(state, byte);
            if (next != 0)
            {
                state = next;
                break;
            }
            if (state == 0) break;
            state = m_fallbacks[state];
        }
        // Every pattern ending here: a pattern marked before has its shorter ones marked too,
        // so the walk stops there and each pattern is marked once.
        for (uint32_t found = (m_flags[state] & kEndsPattern) ? state : m_shorterPatterns[state];
             found != 0 && !(m_flags[found] & kAppeared); found = m_shorterPatterns[found])
            m_flags[found] |= kAppeared;
    }
    m_state = state;
}

bool TextPatternWatch::HasAppeared(uint32_t pattern) const
{
    return pattern != kNoPattern && pattern < m_flags.GetCount() && (m_flags[pattern] & kAppeared) != 0;
}
