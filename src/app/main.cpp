#include <QApplication>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/message_presenter.h"
#include "app/settings_file.h"
#include "download/worker_pool.h"
#include "sources/book_pages.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName("tovi");
  // The program's one worker pool, stopped until a download starts.
  download::WorkerPool pool;

  const std::string settingsPath = app::DefaultSettingsPath();
  app::SettingsFile settings(settingsPath, app::DefaultDownloadFolder());
  settings.Initialize();
  const web::NetworkSettings network = app::ReadNetworkSettings(settingsPath);
  web::PageFetcher pageFetcher(network);
  web::WinHttpFetcher winHttpFetcher(network);
  sources::CoverFetcher coverFetcher(network);
  app::BoxPresenter presenter;
  app::AppContext context{.settings = settings,
                          .pageFetcher = pageFetcher,
                          .winHttpFetcher = winHttpFetcher,
                          .coverFetcher = coverFetcher,
                          .messages = presenter,
                          .pool = pool,
                          .hosts = app::ReadSourceHosts(settingsPath)};
  context.skinFolder = app::PrepareSkinFolder();
  context.downloadRoot = settings.DownloadRoot();

  app::MainWindow window(context);
  window.show();
  return application.exec();
}
