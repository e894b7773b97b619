#pragma once
// The one seam every window shows its messages through, so tests can read
// them instead of clicking message boxes.

#include <functional>

#include "common/message.h"

class QWidget;

namespace gui {

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows `message` modally with an OK button; with `askYesNo`, with Yes and
  // No buttons, and returns true for Yes.
  virtual bool Show(QWidget* parent, const common::Message& message, bool askYesNo = false) = 0;
  void ShowAll(QWidget* parent, const common::Messages& messages) {
    for (const common::Message& m : messages) Show(parent, m);
  }
};

// Message boxes.
class BoxPresenter : public MessagePresenter {
 public:
  bool Show(QWidget* parent, const common::Message& message, bool askYesNo = false) override;
};

}  // namespace gui
