#pragma once

#include <mutex>

// Clang's thread-safety analysis: members say which mutex guards them, and a clang build
// with -Wthread-safety refuses code that touches them without it. Other compilers
// ignore the annotations.
#if defined(__clang__)
#define VANTREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTREL_THREAD_ANNOTATION(x)
#endif
#define VANTREL_CAPABILITY(name) VANTREL_THREAD_ANNOTATION(capability(name))
#define VANTREL_SCOPED_CAPABILITY VANTREL_THREAD_ANNOTATION(scoped_lockable)
#define VANTREL_GUARDED_BY(mutex) VANTREL_THREAD_ANNOTATION(guarded_by(mutex))
#define VANTREL_ACQUIRE(...) VANTREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VANTREL_RELEASE(...) VANTREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VANTREL_ASSERT_CAPABILITY(x) VANTREL_THREAD_ANNOTATION(assert_capability(x))

namespace vantrel
{
// A std::mutex the analysis knows.
class VANTREL_CAPABILITY("mutex") Mutex
{
public:
    void lock() VANTREL_ACQUIRE() { mutex.lock(); }
    void unlock() VANTREL_RELEASE() { mutex.unlock(); }
    // Tells the analysis the mutex is held where it cannot see the lock (a condition
    // variable's predicate).
    void assert_held() const VANTREL_ASSERT_CAPABILITY(this) {}

private:
    std::mutex mutex;
};

// Holds a Mutex for its scope.
class VANTREL_SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex& held) VANTREL_ACQUIRE(held) : mutex(held) { mutex.lock(); }
    ~MutexLock() VANTREL_RELEASE() { mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex;
};
} // namespace vantrel
