#pragma once
// What the windows share for the life of the program.

#include <functional>
#include <string>

#include "app/message_presenter.h"
#include "app/settings_file.h"
#include "sources/source_table.h"

class QWidget;

namespace web {
class PageFetcher;
class WinHttpFetcher;
}  // namespace web
namespace sources {
class CoverFetcher;
}
namespace download {
class WorkerPool;
}

namespace app {

// The title of the program's windows.
inline constexpr const char* kProgramTitle = "Tovi小说下载器    By:Nadrel";

struct SelectedBook {
  std::string link;
  std::string name;
  std::string author;
};

// Asks the user for a folder: the dialog's title and the folder it opens
// at; empty when the user cancels.
using FolderChooser =
    std::function<std::string(QWidget* parent, const std::string& title, const std::string& start)>;
FolderChooser DialogFolderChooser();

// Shows a file in the user's viewer for its type.
using FileOpener = std::function<void(const std::string& path)>;
FileOpener DesktopFileOpener();

struct AppContext {
  SettingsFile& settings;
  const web::PageFetcher& pageFetcher;
  const web::WinHttpFetcher& winHttpFetcher;
  const sources::CoverFetcher& coverFetcher;
  MessagePresenter& messages;
  download::WorkerPool& pool;  // the program's one pool
  FolderChooser chooseFolder = DialogFolderChooser();
  FileOpener openFile = DesktopFileOpener();
  sources::SourceHosts hosts;
  std::string downloadRoot{};
  std::string skinFolder{};  // ends in a separator; empty when none could be had
  int sourceNumber = 0;      // the source of the last search, 0 before the first
  SelectedBook selectedBook{};
};

}  // namespace app
