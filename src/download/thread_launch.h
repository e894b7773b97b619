#pragma once
// A thread started with a chosen stack size and joined by its owner.
// std::thread cannot choose its stack size, so where POSIX threads exist
// the thread is started through them. Launch and Join belong to the owning
// thread; the body runs on the new one.

#include <functional>

#if __has_include(<pthread.h>)
#include <pthread.h>
#define TOVI_LAUNCH_PTHREADS 1
#else
#include <thread>
#endif

namespace download {

class LaunchedThread {
 public:
  explicit LaunchedThread(std::function<void()> body) : body_(std::move(body)) {}
  LaunchedThread(const LaunchedThread&) = delete;
  LaunchedThread& operator=(const LaunchedThread&) = delete;

  // Starts the body; `stackSize` 0 means the platform default (it is kept
  // but the default used where POSIX threads are missing). False when no
  // thread could be started.
  bool Launch(int stackSize);
  // Waits for the body to end. Only after a successful Launch.
  void Join();

 private:
  std::function<void()> body_;
#ifdef TOVI_LAUNCH_PTHREADS
  pthread_t handle_{};
#else
  std::thread handle_;
#endif
};

}  // namespace download
