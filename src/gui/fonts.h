#pragma once

#include <QFont>

namespace gui {

// 黑体 (a plain sans-serif CJK face) at `points`, with fall-backs for
// systems that have no face of that name.
QFont HeiFont(int points);
// 楷体 (a brush-style Kai face) at `points`, with fall-backs.
QFont KaiFont(int points);
// The windows' own text: the platform's face, its Chinese characters from a
// plain sans-serif CJK face rather than whichever face the system finds
// first (a brush face, where one is installed for the reader).
QFont ProgramFont(const QFont& platform);

}  // namespace gui
