/*
 * Runs the work on a std::thread while a local event loop spins on the calling thread. The worker
 * queues quit to that loop when done, and join follows once exec returns.
 */
#include "gui/busy_wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <thread>

namespace gui {

void RunWhilePainting(const std::function<void()>& work, bool letInputRun) {
  QEventLoop loop;
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QApplication::setOverrideCursor(Qt::BusyCursor);
  loop.exec(letInputRun ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  QApplication::restoreOverrideCursor();
  worker.join();
}

}  // namespace gui
