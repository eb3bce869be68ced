#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

// Watches the user events a message flush delivers, through the manager's intercept hook,
// and leaves each record to the local delivery.
namespace UserEventWatch
{
// A user event as the queue hands it over: target user, event name and number arguments.
struct Seen
{
    uint32_t           user;
    std::string        event;
    std::vector<float> numbers;
    bool operator==(const Seen& o) const { return user == o.user && event == o.event && numbers == o.numbers; }
};

inline uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The intercept hook: userData is a std::vector<Seen>.
inline uint32_t Watch(const Buffer& queue, uint32_t& position, void* userData)
{
    const uint8_t* p    = queue.GetData() + position + 2;
    const uint8_t  kind = *p++;
    if (kind != MessageManager::kUserEvent) return 0;
    Seen seen;
    seen.user = Read32(p);
    p += 4;
    p += 4 + Read32(p); // model name
    const uint8_t count = *p++;
    for (uint8_t i = 0; i < count; ++i)
    {
        const uint8_t tag = *p++;
        if (tag == MessageManager::kTagString)
        {
            const uint32_t length = Read32(p);
            seen.event.assign(reinterpret_cast<const char*>(p + 4));
            p += 4 + length;
        }
        else if (tag == MessageManager::kTagFloat)
        {
            float f;
            std::memcpy(&f, p, 4);
            seen.numbers.push_back(f);
            p += 4;
        }
        else break;
    }
    static_cast<std::vector<Seen>*>(userData)->push_back(seen);
    return 0;
}
} // namespace UserEventWatch
