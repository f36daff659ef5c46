// ThreadKept<T>(): one T for the calling thread, made on first use and
// destroyed when the thread ends; nullptr when it cannot be made.
//
// A thread_local object with a destructor would do, but not with MinGW-w64:
// its emulated thread-local storage can be given back before the thread's
// thread_local destructors run, so such a destructor reads freed memory as
// its thread ends, and frees whatever it finds there (a crash in the heap
// at thread exit, in the host's threads as much as ours). There the object is
// found through a thread_local pointer, which needs no destructor, and a
// thread-specific key destroys it, its destructor handed the object itself.
#pragma once

#if defined(_WIN32)
#include <pthread.h>

#include <new>
#endif

namespace ko {

template <class T>
T* ThreadKept() {
#if defined(_WIN32)
    struct Key {
        pthread_key_t key{};
        bool made = false;
        Key() {
            made = pthread_key_create(&key, [](void* p) { delete static_cast<T*>(p); }) == 0;
        }
    };
    static Key k;
    thread_local T* object = nullptr;
    if (!object && k.made) {
        object = new (std::nothrow) T();
        if (object && pthread_setspecific(k.key, object) != 0) {
            delete object;
            object = nullptr;
        }
    }
    return object;
#else
    thread_local T object;
    return &object;
#endif
}

}  // namespace ko
