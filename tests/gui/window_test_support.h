#pragma once
// What window tests share: a presenter that records messages instead of
// showing boxes, and the program's services on a temporary settings file.

#include <QApplication>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "download/worker_pool.h"
#include "gui/background_work.h"
#include "gui/message_presenter.h"
#include "gui/program.h"
#include "gui/program_services.h"
#include "reader/speech_voice.h"
#include "sources/rule_source.h"
#include "sources/source_table.h"
#include "support/clocked_audio_output.h"
#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "web/cover_fetcher.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace windowtest {

class RecordingPresenter : public gui::MessagePresenter {
 public:
  bool Show(QWidget*, const common::Message& message, bool askYesNo = false) override {
    if (open_ > 0) ++overlapped;
    shown.push_back(message);
    asked.push_back(askYesNo);
    if (readUntil || readMs > 0) {
      // A user reading the box: the program's timers and answers go on.
      ++open_;
      if (readUntil) {
        EXPECT_TRUE(QTest::qWaitFor(readUntil, 60000));
      }
      QEventLoop reading;
      QTimer::singleShot(readMs, &reading, &QEventLoop::quit);
      reading.exec();
      --open_;
    }
    return answer;
  }
  std::vector<common::Message> shown;
  std::vector<bool> asked;
  bool answer = true;  // what a Yes/No question gets
  // How long each box stays open: until readUntil holds (when set), then
  // readMs more.
  std::function<bool()> readUntil;
  int readMs = 0;
  int overlapped = 0;  // boxes shown while another was still open

 private:
  int open_ = 0;
};

// A settings file in a temporary folder, fetchers that trust the test CA,
// and every source's host pointing at `site`: the services a window gets.
class TestProgram {
 public:
  explicit TestProgram(const testsupport::LoopbackSite* site = nullptr) {
    settingsPath = dir.filePath("data.ini").toStdString();
    downloads = dir.filePath("downloads").toStdString();
    QDir().mkpath(QString::fromStdString(downloads));
    settings = std::make_unique<config::SettingsFile>(settingsPath, downloads);
    EXPECT_TRUE(settings->Initialize());
    const web::NetworkSettings network = testsupport::TestNetwork();
    pageFetcher = std::make_unique<web::PageFetcher>(network);
    winHttpFetcher = std::make_unique<web::WinHttpFetcher>(network);
    coverFetcher = std::make_unique<web::CoverFetcher>(network);
    if (site) {
      for (std::string& host : hosts.sources) host = site->Host();
    }
    services = std::make_unique<gui::ProgramServices>(
        gui::ProgramServices{.settings = *settings,
                             .pageFetcher = *pageFetcher,
                             .winHttpFetcher = *winHttpFetcher,
                             .coverFetcher = *coverFetcher,
                             .hosts = hosts,
                             .messages = presenter,
                             .pool = pool,
                             .voice = voice,
                             .background = background,
                             .desktopFolder = dir.filePath("desktop").toStdString()});
    services->openFile = [this](const std::string& path) { opened.push_back(path); };
    services->rules = &rules;
  }
  // The windows without a parent a test left open (readers, the hot list,
  // the details) go before the services they were handed.
  ~TestProgram() {
    gui::CloseProgramWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  TestProgram(const TestProgram&) = delete;
  TestProgram& operator=(const TestProgram&) = delete;

  QTemporaryDir dir;
  std::string settingsPath;
  std::string downloads;
  RecordingPresenter presenter;
  download::WorkerPool pool;
  // A voice with real synthesis, heard through an output whose clock moves
  // on while Speak runs the window's events.
  testsupport::ClockedOutput::State audio;
  reader::SpeechVoice voice{[this] { return std::make_unique<testsupport::ClockedOutput>(audio); },
                            [this] {
                              QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                              QThread::msleep(2);
                              testsupport::ClockedOutput::Advance(audio, 40);
                            }};
  sources::SourceHosts hosts = sources::SourceHosts::Defaults();
  sources::RuleSourceSet rules;     // none unless a test loads some before its windows
  std::vector<std::string> opened;  // files the program asked to show
  std::unique_ptr<config::SettingsFile> settings;
  std::unique_ptr<web::PageFetcher> pageFetcher;
  std::unique_ptr<web::WinHttpFetcher> winHttpFetcher;
  std::unique_ptr<web::CoverFetcher> coverFetcher;
  std::unique_ptr<gui::ProgramServices> services;
  // Last, so it goes first: waits for page work before the fetchers go.
  gui::BackgroundWork background;

  // Runs the events until the page work that was started has finished and
  // handed over its results.
  void Settle() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return background.IsIdle(); }, 20000));
  }
};

// Every label of `window` shows its text as written, never as markup.
inline void ExpectPlainLabels(const QWidget* window) {
  for (const QLabel* label : window->findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  }
}

// Types `text` into `widget` the way an input method delivers Chinese.
inline void TypeText(QWidget* widget, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(widget, &event);
}

}  // namespace windowtest
