#pragma once
// A label whose background fills from the left as a download goes on, the
// text drawn over it unchanged.

#include <QLabel>

namespace gui {

class ProgressLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // 0 (empty) to 1 (full).
  void SetFraction(double fraction);
  double fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0;
};

}  // namespace gui
