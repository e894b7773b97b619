#pragma once
// What the windows share for the life of the program.

#include <string>

#include "app/message_presenter.h"
#include "app/settings_file.h"
#include "sources/source_table.h"

namespace web {
class PageFetcher;
class WinHttpFetcher;
}  // namespace web

namespace app {

struct SelectedBook {
  std::string link;
  std::string name;
  std::string author;
};

struct AppContext {
  SettingsFile& settings;
  const web::PageFetcher& pageFetcher;
  const web::WinHttpFetcher& winHttpFetcher;
  MessagePresenter& messages;
  sources::SourceHosts hosts;
  std::string downloadRoot{};
  std::string skinFolder{};  // ends in a separator; empty when none could be had
  int sourceNumber = 0;      // the source of the last search, 0 before the first
  SelectedBook selectedBook{};
};

}  // namespace app
