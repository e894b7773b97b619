#pragma once
// What every window shares about text: the program's title and the one
// conversion from the core's UTF-8 strings to Qt's.

#include <QString>
#include <string>

namespace gui {

// The title of the program's windows.
inline constexpr const char* kProgramTitle = "Tovi小说下载器    By:Nadrel";

inline QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
inline QString Q(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace gui
