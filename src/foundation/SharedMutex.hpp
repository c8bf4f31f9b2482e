#pragma once

#include <shared_mutex>
#include <system_error>

#if defined(__GLIBC__)
#include <cerrno>
#include <pthread.h>
#endif

namespace Quelt {

// A reader/writer mutex that is fair to writers: once a writer waits, new
// readers wait behind it, so that a writer waits only for the readers
// already inside, however many threads keep reading. The default lock of
// glibc (and so std::shared_mutex there) lets readers in past a waiting
// writer, and a few threads that look keys up without pause can hold a
// store back for seconds.
//
// On glibc this is a pthread read/write lock of the writer-preferring kind,
// whose shared path costs what the default kind's does; elsewhere it is the
// standard library's std::shared_mutex.
//
// As with any writer-fair lock, a thread must never ask for the shared lock
// while it holds it: with a writer waiting in between, the second request
// would wait for ever.
class SharedMutex {
public:
#if defined(__GLIBC__)
    SharedMutex() {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~SharedMutex() { pthread_rwlock_destroy(&lock_); }
#else
    SharedMutex() = default;
#endif
    SharedMutex(const SharedMutex &) = delete;
    SharedMutex &operator=(const SharedMutex &) = delete;

#if defined(__GLIBC__)
    void lock() {
        if (pthread_rwlock_wrlock(&lock_) == EDEADLK)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void unlock() { pthread_rwlock_unlock(&lock_); }

    void lock_shared() {
        // EAGAIN: the count of readers is at its maximum; wait for one to
        // leave, as std::shared_mutex does.
        int result = 0;
        do
            result = pthread_rwlock_rdlock(&lock_);
        while (result == EAGAIN);
        if (result == EDEADLK)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
#else
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
    void lock_shared() { mutex_.lock_shared(); }
    bool try_lock_shared() { return mutex_.try_lock_shared(); }
    void unlock_shared() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
#endif
};

} // namespace Quelt
