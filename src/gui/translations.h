#pragma once
// Qt's own texts (the standard buttons, the folder dialog) in Chinese, the
// program's language, whatever the user's locale.

class QCoreApplication;

namespace gui {

// Loads Qt's Chinese translations and installs them on `application`;
// false when they are not installed (Qt's English texts stay then).
bool UseChineseQtTexts(QCoreApplication& application);

}  // namespace gui
