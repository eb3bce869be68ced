/*
 * Forwards to the pthread mutex; only TryLock looks at a result code.
 */
#include "EngineCore/LowLevel/Core/Mutex.h"
#include <cerrno>

void Mutex::Init()    { pthread_mutex_init(&m_mutex, nullptr); }
void Mutex::InitRecursive()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    // The attributes are needed only during initialisation; destroying them leaves the mutex
    // unaffected.
    pthread_mutexattr_destroy(&attributes);
}
void Mutex::Destroy() { pthread_mutex_destroy(&m_mutex); }
void Mutex::Lock()    { pthread_mutex_lock(&m_mutex); }
void Mutex::Unlock()  { pthread_mutex_unlock(&m_mutex); }
// On a recursive mutex the holder succeeds again and owes another Unlock.
bool Mutex::TryLock() { return pthread_mutex_trylock(&m_mutex) != EBUSY; }
