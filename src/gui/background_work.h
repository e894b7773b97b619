#pragma once
// Page work off the GUI thread. Run() hands a fetch to a helper thread and
// later calls its `done` with the result as a queued call on the GUI thread,
// so no handler ever runs inside another and none has to check afterwards
// whether its window survived. While work runs the windows show a busy
// cursor and keep painting; work that holds input keeps the user's clicks
// and keys from every window until it ends (they are dropped, as a window
// that is busy would have ignored them). GUI thread only, except `work`.

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <utility>

namespace gui {

class BackgroundWork : public QObject {
  Q_OBJECT

 public:
  // Whether the windows answer the user's input while the work runs.
  enum class Input { kHeld, kAnswered };

  BackgroundWork();
  // Waits for the work still running; its results are dropped.
  ~BackgroundWork() override;

  // Runs `work` on a helper thread, then `done(result)` on the GUI thread,
  // unless `receiver` has been destroyed meanwhile (the result is dropped).
  template <typename Result>
  void Run(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done,
           Input input = Input::kHeld);

  // No work running and no result waiting to be handed over.
  bool IsIdle() const { return running_ == 0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Begin(Input input);
  void End(Input input);

  QThreadPool threads_;
  int running_ = 0;  // GUI thread only, as is holding_
  int holding_ = 0;
};

template <typename Result>
void BackgroundWork::Run(QObject* receiver, std::function<Result()> work,
                         std::function<void(Result)> done, Input input) {
  Begin(input);
  // Made here, on the GUI thread, and only ever read there.
  auto target = std::make_shared<QPointer<QObject>>(receiver);
  threads_.start([this, target = std::move(target), work = std::move(work), done = std::move(done),
                  input]() mutable {
    auto result = std::make_shared<Result>(work());
    work = nullptr;  // what it holds goes here, not in the hand-over
    // Dropped unrun when this object goes first.
    QMetaObject::invokeMethod(
        this,
        [this, target = std::move(target), result = std::move(result), done = std::move(done),
         input] {
          End(input);
          if (*target) done(std::move(*result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace gui
