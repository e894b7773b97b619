#include "gui/program.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QStandardPaths>

#include "config/settings_file.h"
#include "download/worker_pool.h"
#include "gui/background_work.h"
#include "gui/fonts.h"
#include "gui/main_window.h"
#include "gui/message_presenter.h"
#include "gui/program_services.h"
#include "gui/translations.h"
#include "library/library.h"
#include "reader/speech_voice.h"
#include "sources/rule_source.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace gui {

int RunProgram(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName("tovi");
  application.setFont(ProgramFont(QApplication::font()));
  UseChineseQtTexts(application);
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QString(":/icons/tovi-%1.png").arg(size), QSize(size, size));
  }
  application.setWindowIcon(icon);
  // The program's one worker pool, stopped until a download starts.
  download::WorkerPool pool;

  const std::string settingsPath = config::DefaultSettingsPath();
  config::SettingsFile settings(settingsPath, config::DefaultDownloadFolder());
  const storage::WriteResult initialized = settings.Initialize();
  const library::Library library = library::OpenLibrary({.settingsPath = settingsPath});
  const web::NetworkSettings& network = library.network;
  const sources::SourceHosts& hosts = library.hosts;
  const std::string& ruleFolder = library.ruleFolder;
  const sources::RuleSourceSet& rules = library.rules;
  web::PageFetcher pageFetcher(network);
  web::WinHttpFetcher winHttpFetcher(network);
  web::CoverFetcher coverFetcher(network);
  BoxPresenter presenter;
  // The program's one voice, made before the search window.
  reader::SpeechVoice voice;
  // Waits, when the program ends, for page work still running.
  BackgroundWork background;
  ProgramServices services{
      .settings = settings,
      .pageFetcher = pageFetcher,
      .winHttpFetcher = winHttpFetcher,
      .coverFetcher = coverFetcher,
      .hosts = hosts,
      .messages = presenter,
      .pool = pool,
      .voice = voice,
      .background = background,
      .desktopFolder =
          QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString(),
      .skinFolder = config::PrepareSkinFolder(),
      .rules = &rules};

  MainWindow window(services);
  window.show();
  // The program runs on its defaults all the same.
  if (!initialized) presenter.Show(&window, config::SettingsNotSaved(settingsPath, initialized));
  // The other sources are there all the same.
  if (!rules.problems.empty()) presenter.Show(&window, RulesNotLoaded(ruleFolder, rules.problems));
  const int status = application.exec();
  // The windows the search window closed at its end go now, while the
  // services they were handed are still there.
  CloseProgramWindows(&window);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return status;
}

common::Message RulesNotLoaded(const std::string& folder,
                               const std::vector<std::string>& problems) {
  std::string text = "以下书源文件无法使用（" + folder + "）：";
  for (const std::string& problem : problems) text += "\n" + problem;
  return {text, common::kSystemTitle, common::MessageIcon::kError};
}

void CloseProgramWindows(const QWidget* except) {
  QList<QPointer<QWidget>> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != except && window->testAttribute(Qt::WA_DeleteOnClose)) windows.append(window);
  }
  for (const QPointer<QWidget>& window : windows) {
    if (window) window->close();
  }
}

}  // namespace gui
