#pragma once
// One object per thread, made at its first use on that thread and destroyed
// when the thread ends, whose first use takes no lock of the dynamic loader.
//
// A `thread_local` with a destructor registers that destructor at its first
// use (`__cxa_thread_atexit_impl`), and the registration takes the loader's
// lock. A thread that is loading a library holds that lock for as long as the
// library takes to load and run its constructors (a GL driver: around a
// hundred milliseconds), and a frame that meets a cache for the first time
// meanwhile would wait for all of it. Here the destructor goes through a
// thread-specific key instead, which needs no loader lock.
//
// T is a type of the caller's own (a struct local to its use, say): two uses
// naming the same type share the object.

#include <pthread.h>

#include <memory>

namespace base {

namespace per_thread_detail {

template <class T>
struct Slot {
    // Trivially destructible, so registers nothing at thread exit.
    static inline thread_local T* mine = nullptr;

    static void destroy(void* p) noexcept {
        mine = nullptr;
        delete static_cast<T*>(p);
    }

    struct Key {
        pthread_key_t key{};
        bool made = false;
        Key() { made = pthread_key_create(&key, &destroy) == 0; }
    };
};

} // namespace per_thread_detail

template <class T>
T& per_thread() {
    using Slot = per_thread_detail::Slot<T>;
    if (Slot::mine == nullptr) [[unlikely]] {
        static const typename Slot::Key key;
        auto made = std::make_unique<T>();
        // Without a key (the process ran out of them) the object stays for
        // the life of the process instead.
        if (key.made) (void)pthread_setspecific(key.key, made.get());
        Slot::mine = made.release();
    }
    return *Slot::mine;
}

} // namespace base
