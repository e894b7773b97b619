#pragma once
// The windows' sizes are outer sizes, frame and title bar included. Qt
// sizes the inside of a window; this keeps a window's inside at its outer
// size less whatever frame the window manager draws (none offscreen), so
// the controls stay where they were placed and no strip is left under them.

#include <QSize>

class QWidget;

namespace gui {

// Fixes `window`'s size so that, framed, it measures `outer`.
void KeepOuterSize(QWidget* window, QSize outer);

}  // namespace gui
