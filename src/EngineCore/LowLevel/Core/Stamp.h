#pragma once
#include <atomic>
#include <cstdint>

// A number no call ever gave before, on any thread, and never 0 (which thus means "none yet").
// Whatever keeps a value found from something keeps the stamp that something had with it; the
// value holds while the stamp is the same. One count serves every kind of stamp, so that a
// stamp never comes back, even for an object made at the address of one gone.
inline uint64_t NewStamp()
{
    static std::atomic<uint64_t> s_last(0);
    return s_last.fetch_add(1, std::memory_order_relaxed) + 1;
}
