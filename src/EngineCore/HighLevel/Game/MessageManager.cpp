#include "EngineCore/HighLevel/Game/MessageManager.h"

MessageManager::MessageManager() : m_interceptHook(nullptr), m_interceptUserData(nullptr) {}

MessageManager::~MessageManager() {}

bool MessageManager::CopyMessageTo(const Buffer& records)
{
    return m_queue.Append(records.GetSize(), records.GetData());
}

void MessageManager::SetInterceptHook(InterceptHook function, void* userData)
{
    m_interceptHook = function;
    m_interceptUserData = function ? userData : nullptr;
}

uint32_t MessageManager::Flush()
{
    uint32_t delivered = 0;
    uint32_t position = 0;
    const uint32_t size = m_queue.GetSize();
    while (size - position >= 2)
    {
        const uint8_t* d = m_queue.GetData() + position;
        const uint32_t recordEnd = position + 2 + (uint32_t(d[0]) | uint32_t(d[1]) << 8);
        if (recordEnd > size) break;
        uint32_t hookPosition = position;
        if (m_interceptHook && m_interceptHook(m_queue, hookPosition, m_interceptUserData) != 0)
        {
            // A taken record continues where the hook left off, never backwards or past the end.
            position = hookPosition > position && hookPosition <= size ? hookPosition : recordEnd;
            continue;
        }
        // Delivery to the users' AI models belongs to the AI host; until it runs, records
        // that nothing took are counted and dropped with the queue.
        ++delivered;
        position = recordEnd;
    }
    m_queue.SetSize(0);
    return delivered;
}
