#pragma once

#include <QFont>

namespace gui {

// 黑体 (a plain sans-serif CJK face) at `points`, with fall-backs for
// systems that have no face of that name.
QFont HeiFont(int points);
// 楷体 (a brush-style Kai face) at `points`, with fall-backs.
QFont KaiFont(int points);

}  // namespace gui
