#pragma once
// What window tests share: a presenter that records messages instead of
// showing boxes, and a program context on a temporary settings file.

#include <QApplication>
#include <QInputMethodEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/message_presenter.h"
#include "download/worker_pool.h"
#include "sources/book_pages.h"
#include "support/loopback_site.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace windowtest {

class RecordingPresenter : public app::MessagePresenter {
 public:
  bool Show(QWidget*, const common::Message& message, bool askYesNo = false) override {
    shown.push_back(message);
    asked.push_back(askYesNo);
    return answer;
  }
  std::vector<common::Message> shown;
  std::vector<bool> asked;
  bool answer = true;  // what a Yes/No question gets
};

// A settings file in a temporary folder, fetchers that trust the test CA,
// and every source's host pointing at `site`.
class TestProgram {
 public:
  explicit TestProgram(const testsupport::LoopbackSite* site = nullptr) {
    settingsPath = dir.filePath("data.ini").toStdString();
    downloads = dir.filePath("downloads").toStdString();
    QDir().mkpath(QString::fromStdString(downloads));
    settings = std::make_unique<app::SettingsFile>(settingsPath, downloads);
    settings->Initialize();
    web::NetworkSettings network;
    network.extraCaFile = testsupport::GetTestCertificates().caFile;
    pageFetcher = std::make_unique<web::PageFetcher>(network);
    winHttpFetcher = std::make_unique<web::WinHttpFetcher>(network);
    coverFetcher = std::make_unique<sources::CoverFetcher>(network);
    context = std::make_unique<app::AppContext>(
        app::AppContext{.settings = *settings,
                        .pageFetcher = *pageFetcher,
                        .winHttpFetcher = *winHttpFetcher,
        .coverFetcher = *coverFetcher,
                        .messages = presenter,
        .pool = pool,
                        .hosts = sources::SourceHosts::Defaults()});
    context->downloadRoot = downloads;
    context->openFile = [this](const std::string& path) { opened.push_back(path); };
    if (site) {
      for (std::string& host : context->hosts.sources) host = site->Host();
    }
  }

  QTemporaryDir dir;
  std::string settingsPath;
  std::string downloads;
  RecordingPresenter presenter;
  download::WorkerPool pool;
  std::vector<std::string> opened;  // files the program asked to show
  std::unique_ptr<app::SettingsFile> settings;
  std::unique_ptr<web::PageFetcher> pageFetcher;
  std::unique_ptr<web::WinHttpFetcher> winHttpFetcher;
  std::unique_ptr<sources::CoverFetcher> coverFetcher;
  std::unique_ptr<app::AppContext> context;
};

// Types `text` into `widget` the way an input method delivers Chinese.
inline void TypeText(QWidget* widget, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(widget, &event);
}

}  // namespace windowtest
