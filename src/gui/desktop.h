#pragma once
// The desktop services the windows call, as replaceable functions so tests
// can answer them: the folder dialog and opening a file in its viewer.

#include <functional>
#include <string>

class QWidget;

namespace gui {

// Asks the user for a folder: the dialog's title and the folder it opens
// at; empty when the user cancels.
using FolderChooser =
    std::function<std::string(QWidget* parent, const std::string& title, const std::string& start)>;
FolderChooser DialogFolderChooser();

// Shows a file in the user's viewer for its type.
using FileOpener = std::function<void(const std::string& path)>;
FileOpener DesktopFileOpener();

}  // namespace gui
