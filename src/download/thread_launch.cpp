/*
 * Runs the body on a new thread and joins it. With pthreads it uses the requested stack size;
 * otherwise std::thread uses the default stack.
 */
#include "download/thread_launch.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace download {

bool LaunchedThread::Launch(int stackSize) {
#ifdef TOVI_LAUNCH_PTHREADS
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (stackSize > 0) {
    // A size below PTHREAD_STACK_MIN is raised to it, because a smaller size would be refused.
    const auto platformMin = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes,
                              std::max(static_cast<std::size_t>(stackSize), platformMin));
  }
  const auto run = [](void* self) -> void* {
    static_cast<LaunchedThread*>(self)->body_();
    return nullptr;
  };
  // The thread copies the attributes when it is created, so they are destroyed whether or not it
  // started.
  const bool started = pthread_create(&handle_, &attributes, run, this) == 0;
  pthread_attr_destroy(&attributes);
  return started;
#else
  (void)stackSize;
  try {
    handle_ = std::thread([this] { body_(); });
    return true;
  } catch (...) {
    return false;
  }
#endif
}

void LaunchedThread::Join() {
#ifdef TOVI_LAUNCH_PTHREADS
  pthread_join(handle_, nullptr);
#else
  handle_.join();
#endif
}

}  // namespace download
