#pragma once
// What the program hands its windows at start-up: its long-lived services,
// owned by main() and living as long as the program. None of it is window
// state: the source of the last search and the chosen book belong to the
// search window, the download folder to the settings file. GUI thread only.

#include <string>

#include "gui/desktop.h"

namespace config {
class SettingsFile;
}
namespace download {
class WorkerPool;
}
namespace reader {
class SpeechVoice;
}
namespace sources {
struct RuleSourceSet;
struct SourceHosts;
}  // namespace sources
namespace web {
class CoverFetcher;
class PageFetcher;
class WinHttpFetcher;
}  // namespace web

namespace gui {

class BackgroundWork;
class MessagePresenter;

struct ProgramServices {
  config::SettingsFile& settings;
  const web::PageFetcher& pageFetcher;
  const web::WinHttpFetcher& winHttpFetcher;
  const web::CoverFetcher& coverFetcher;
  const sources::SourceHosts& hosts;
  MessagePresenter& messages;
  download::WorkerPool& pool;  // the program's one pool
  reader::SpeechVoice& voice;  // the program's one voice
  BackgroundWork& background;  // every window's page work
  std::string desktopFolder;   // the reader saves chapters below it
  std::string skinFolder;      // ends in a separator; empty when none could be had
  FolderChooser chooseFolder = DialogFolderChooser();
  FileOpener openFile = DesktopFileOpener();
  // The rule sources found at start, after the ten built-in ones; null for
  // none.
  const sources::RuleSourceSet* rules = nullptr;
};

}  // namespace gui
