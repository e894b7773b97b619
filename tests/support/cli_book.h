#pragma once
// A book on source 1's site (its chapter list and one page per chapter, on
// a loopback HTTPS server) and `tovi-cli download` run against it, for the
// tests of what a download does to the files around it.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/cli_run.h"
#include "support/loopback_site.h"
#include "text/charset.h"

namespace testsupport {

struct CliChapter {
  std::string name;
  std::string text;
};

// Chapters `from` to `to` of a serial: "第k章 远行", each of `lines` lines
// "第k章第n行，夜色沉沉。".
inline std::vector<CliChapter> SerialChapters(int from, int to, int lines = 2) {
  std::vector<CliChapter> chapters;
  for (int k = from; k <= to; ++k) {
    std::string text;
    for (int line = 1; line <= lines; ++line) {
      text += "第" + std::to_string(k) + "章第" + std::to_string(line) + "行，夜色沉沉。\r\n";
    }
    chapters.push_back({"第" + std::to_string(k) + "章 远行", text});
  }
  return chapters;
}

class CliBook {
 public:
  // Served under `path` ("/book/"): chapter k at path + "k.html".
  explicit CliBook(std::vector<CliChapter> chapters, std::string path = "/book/")
      : path_(std::move(path)) {
    Grow(std::move(chapters));
  }

  // More chapters at the end of the list, as a serial gains them.
  void Grow(std::vector<CliChapter> more) {
    for (CliChapter& chapter : more) {
      chapters_.push_back(std::move(chapter));
      ServeChapter(chapters_.size(), nullptr);
    }
    std::string list;
    for (std::size_t k = 1; k <= chapters_.size(); ++k) {
      list += "<dd><a href =\"" + path_ + std::to_string(k) + ".html\">" + chapters_[k - 1].name +
              "</a></dd>\n";
    }
    site_.Serve(path_, list);
  }

  // Every chapter page answers once `gate` opens.
  void Hold(std::shared_ptr<Gate> gate) {
    for (std::size_t k = 1; k <= chapters_.size(); ++k) ServeChapter(k, gate);
  }

  // Chapter k's page as `route` answers it; Page() makes its body.
  void Answer(std::size_t k, Route route) {
    site_.Serve(path_ + std::to_string(k) + ".html", std::move(route));
  }
  static std::string Page(const std::string& text) {
    return "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">" + text +
           "\r\n\t\t<p class=\"readinline\">";
  }

  LoopbackSite& site() { return site_; }
  const std::vector<CliChapter>& chapters() const { return chapters_; }
  std::string Link() const { return site_.Url(path_); }

  // Requests for chapter pages so far.
  int ChapterRequests() const {
    int count = 0;
    for (const RecordedRequest& r : site_.Requests()) count += r.target.ends_with(".html");
    return count;
  }

  // The text book's bytes as the merge writes them: each chapter's name
  // line, its text and a blank line, in GB18030 (names without blanks at
  // their ends).
  std::string TextBook() const {
    std::string book;
    for (const CliChapter& c : chapters_) book += c.name + "\r\n" + c.text + "\r\n\r\n";
    return text::ToGbk(book);
  }

 private:
  void ServeChapter(std::size_t k, std::shared_ptr<Gate> gate) {
    Route route;
    route.body = Page(chapters_[k - 1].text);
    route.gate = std::move(gate);
    site_.Serve(path_ + std::to_string(k) + ".html", std::move(route));
  }

  LoopbackSite site_{LoopbackSite::Scheme::kHttps};
  std::string path_;
  std::vector<CliChapter> chapters_;
};

struct CliRun {
  int exitCode = -1;
  bool finished = false;
  QJsonObject json;
  std::string err;

  // Everything the run said: stderr and the texts of the JSON's messages.
  std::string Said() const {
    std::string said = err;
    for (const QJsonValue& m : json["messages"].toArray()) {
      said += m.toObject()["text"].toString().toStdString() + "\n";
    }
    return said;
  }
};

// `tovi-cli --json [--settings SETTINGS] download 1 LINK --name NAME
// --author AUTHOR --dir FOLDER` with `more` after it; waits at most a minute.
inline CliRun RunCliDownload(CliBook& book, const std::string& name, const std::string& author,
                             const std::string& folder, const std::string& settings,
                             const QStringList& more = {}) {
  QStringList args{"--cacert", QString::fromStdString(GetTestCertificates().caFile), "--host",
                   QString::fromStdString("1=" + book.site().Host()), "--json"};
  if (!settings.empty()) args << "--settings" << QString::fromStdString(settings);
  args << "download"
       << "1" << QString::fromStdString(book.Link()) << "--name" << QString::fromStdString(name)
       << "--author" << QString::fromStdString(author) << "--dir" << QString::fromStdString(folder)
       << "--threads"
       << "4";
  const RunResult ran = RunCli(args + more);
  CliRun run;
  run.finished = ran.finished;
  run.exitCode = ran.exitCode;
  run.json = QJsonDocument::fromJson(QByteArray::fromStdString(ran.out)).object();
  run.err = ran.err;
  return run;
}

}  // namespace testsupport
