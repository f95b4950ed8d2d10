// ThreadObject<T>(): the calling thread's own T, made on its first use and
// destroyed when the thread ends. Each T serves one purpose.
//
// LiveThreadObject<T>(): the same object, or null once the thread has begun
// to destroy it. A host's thread_local object made before the thread's first
// line is destroyed after the library's, and its destructor may still log:
// the paths that such a line takes ask for their objects with
// LiveThreadObject and do without them (under the lock, in the calling
// thread) when they are gone.
//
// Windows builds keep it in fiber-local storage rather than in a thread_local
// variable: there, the destructors of thread_local objects may run after the
// thread's emulated thread-local storage has been freed, which corrupts the
// heap when threads end.
#pragma once

#include "platform/platform.h"

namespace uled {

#ifndef _WIN32
namespace thread_object_detail {

// Whether the thread's T has been destroyed: trivially destructible, so it
// stays readable until the thread's storage goes.
template <typename T>
inline thread_local bool gone = false;

template <typename T>
struct Box {
  T value;
  ~Box() { gone<T> = true; }  // before `value` goes
};

}  // namespace thread_object_detail
#endif

template <typename T>
T* LiveThreadObject() {
#ifdef _WIN32
  static const platform::ThreadSlot slot = platform::NewThreadSlot([](void* p) { delete static_cast<T*>(p); });
  T* object = static_cast<T*>(platform::ThreadSlotValue(slot));
  if (object == nullptr) {
    object = new T();
    platform::SetThreadSlotValue(slot, object);
  }
  return object;
#else
  if (thread_object_detail::gone<T>) return nullptr;
  thread_local thread_object_detail::Box<T> box;
  return &box.value;
#endif
}

// For objects that no path of a late line uses.
template <typename T>
T& ThreadObject() {
  return *LiveThreadObject<T>();
}

}  // namespace uled
