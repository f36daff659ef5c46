// ThreadKept<T>(): one T for the calling thread, made on first use and
// destroyed when the thread ends; nullptr when it cannot be made.
//
// The object is found through a thread_local pointer, which needs no
// destructor, and a thread-specific key destroys it as the thread ends.
// A thread_local object with a destructor would be shorter, but both of
// its runtimes fail it:
// - glibc registers such a destructor on first use with an allocation, and
//   ends the process ("failed to register TLS destructor") when that
//   allocation fails, so a thread touching its object while memory runs out
//   aborts instead of seeing nullptr;
// - MinGW-w64's emulated thread-local storage can be given back before the
//   thread's thread_local destructors run, so such a destructor reads freed
//   memory as its thread ends.
#pragma once

#include <pthread.h>

#include <new>

namespace ko {

template <class T>
T* ThreadKept() {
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
}

}  // namespace ko
