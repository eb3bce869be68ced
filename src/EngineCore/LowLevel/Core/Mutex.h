#pragma once
#include <pthread.h>

// Thin wrapper of the platform mutex, embedded in the objects that share state with workers.
// The owner calls Init and Destroy from its constructor and destructor.
class Mutex
{
public:
    void Init();
    // A mutex its holder may lock again (each lock needs its unlock).
    void InitRecursive();
    void Destroy();
    void Lock();
    void Unlock();
    bool TryLock(); // false only when the mutex is busy

private:
    pthread_mutex_t m_mutex;
};

// Holds a Mutex for the life of a scope.
class MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() { m_mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};
