/*
 * Runs the busy state behind Run. Each piece of work adds to a count and pushes a busy cursor, and
 * work that holds input also relies on one application-wide event filter, which the first holder
 * installs and the last removes. The destructor first waits for the helper threads, then pops the
 * cursors and removes the filter that results dropped with this object left behind.
 */
#include "gui/background_work.h"

#include <QApplication>
#include <QEvent>

namespace gui {
namespace {

// True for the mouse, key, shortcut, wheel, touch, tablet and context-menu events the filter
// swallows; paint, resize and timer events give false, so windows keep updating.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

}  // namespace

BackgroundWork::BackgroundWork() {
  // Enough for every window fetching at once; a fetch mostly waits.
  threads_.setMaxThreadCount(8);
}

BackgroundWork::~BackgroundWork() {
  threads_.waitForDone();
  // Each Begin pushed one override cursor; pop one for every piece of work whose End will now
  // never run.
  for (; running_ > 0; --running_) QApplication::restoreOverrideCursor();
  if (holding_ > 0) qApp->removeEventFilter(this);
}

void BackgroundWork::Begin(Input input) {
  ++running_;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // holding_++ == 0 is true only for the first held work, so the filter is installed once however
  // many overlap.
  if (input == Input::kHeld && holding_++ == 0) qApp->installEventFilter(this);
}

void BackgroundWork::End(Input input) {
  --running_;
  QApplication::restoreOverrideCursor();
  if (input == Input::kHeld && --holding_ == 0) qApp->removeEventFilter(this);
}

bool BackgroundWork::eventFilter(QObject* watched, QEvent* event) {
  // Returning true drops the event for every object in the application, not just one window.
  if (holding_ > 0 && IsUserInput(event->type())) return true;
  return QObject::eventFilter(watched, event);
}

}  // namespace gui
