#pragma once
// Labels that show their text as it is. QLabel guesses whether a text is
// HTML; much of what the windows show comes from sites (book names,
// chapter names, authors, introductions), and "<b>" or "&amp;" in it must
// show as written, never as markup. GUI thread only.

#include <QLabel>
#include <QRect>
#include <QString>

namespace gui {

// A plain-text label named `name` at `place` in `parent`.
QLabel* MakeLabel(QWidget* parent, const char* name, QRect place, const QString& text = {});

}  // namespace gui
