// A long download from a site where one answer in ten goes wrong: error
// statuses, dropped connections, bodies cut short, answers that stall or
// trickle. Every chapter that answers in the end is in the book byte for
// byte; every one that never does is reported by number and has only its
// name line; nothing is silently empty, and no file the download did not
// write enters the book.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "download/file_names.h"
#include "storage/file_io.h"
#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "support/time_bounds.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"

namespace download {
namespace {

using testsupport::Route;

constexpr int kChapters = 1000;
constexpr int kAttempts = 4;
constexpr unsigned kSeed = 20240601;

// What a chapter's answers do.
enum class Fault {
  kNone,
  kStatusThenGood,   // error statuses, then the page (fewer than kAttempts)
  kDropThenGood,     // connections closed before the body, then the page
  kStatusAlways,     // an error status every time
  kErrorWithText,    // 404 with a page that holds the chapter's markers
  kCutShort,         // the body broken off, at a random byte
  kCutAfterTheText,  // broken off after the end marker: the text whole, the answer not
  kStall,            // silence after a random byte
  kTrickle,          // a few bytes at a time, never done
  kNoMarkers,        // 200 with a page that is not a chapter
};
constexpr int kFaultKinds = 9;  // the faults after kNone

const char* FaultName(Fault fault) {
  static const char* const kNames[] = {"none",
                                       "status then good",
                                       "dropped then good",
                                       "status always",
                                       "error with text",
                                       "cut short",
                                       "cut after text",
                                       "stall",
                                       "trickle",
                                       "no markers"};
  return kNames[static_cast<int>(fault)];
}

bool Answers(Fault fault) {
  return fault == Fault::kNone || fault == Fault::kStatusThenGood || fault == Fault::kDropThenGood;
}

std::string Name(int k) {
  return "第" + std::to_string(k) + "章 星河" + std::to_string(k * 7 % 100);
}

// Unique to chapter k, so another chapter's text in its place shows.
std::string Text(int k, std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    if (i) text += "<br/>";
    text += "第" + std::to_string(k) + "章第" + std::to_string(i) + "行，星河远行。";
  }
  return text;
}

// Source 2's chapter page: UTF-8, the text in <div id="content">.
std::string Page(const std::string& text) {
  return "<html><head><title>章节</title></head><body><div id=\"content\">" + text +
         "</div><div class=\"footer\">" + std::string(200, '-') + "</div></body></html>";
}

class DownloadFaultsTest : public ::testing::Test {
 protected:
  // A time bound that ends stalls and trickles, far longer than a chapter
  // that answers takes on this machine now.
  web::NetworkSettings Bounds() {
    site_.Serve("/baseline.html", Page(Text(0, 40)));
    const web::PageFetcher fetcher(testsupport::TestNetwork());
    const std::chrono::milliseconds took = testsupport::SlowestOf(10, [&] {
      EXPECT_TRUE(fetcher.Fetch(web::PageRequest{.url = site_.Url("/baseline.html")}).complete);
    });
    web::NetworkSettings settings = testsupport::TestNetwork();
    settings.totalTimeoutMs = testsupport::Generous(took, std::chrono::seconds(1), 50).count();
    return settings;
  }

  QTemporaryDir dir_;
  testsupport::LoopbackSite site_;
  WorkerPool pool_;
};

TEST_F(DownloadFaultsTest, EveryAnsweringChapterIsExactAndEveryOtherReported) {
  std::mt19937 random(kSeed);
  const auto uniform = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::string root = dir_.path().toStdString();
  std::vector<ChapterEntry> chapters;
  std::map<int, Fault> faults;
  std::map<int, std::string> texts;  // the text each chapter's file must hold
  std::set<int> foreign;             // chapters with another book's file under their name
  for (int k = 1; k <= kChapters; ++k) {
    const std::string text = Text(k, 5 + uniform(40));
    const std::string page = Page(text);
    texts[k] = text::ReplaceAll(text, "<br/>", "\r\n");
    Fault fault = Fault::kNone;
    if (uniform(10) == 0) fault = static_cast<Fault>(1 + uniform(kFaultKinds));
    faults[k] = fault;

    Route route;
    route.body = page;
    switch (fault) {
      case Fault::kNone:
        break;
      case Fault::kStatusThenGood:
        route.failFirst = static_cast<int>(1 + uniform(kAttempts - 1));
        route.failStatus = uniform(2) ? 500 : 503;
        break;
      case Fault::kDropThenGood:
        route.failFirst = static_cast<int>(1 + uniform(kAttempts - 1));
        route.failByDropping = true;
        break;
      case Fault::kStatusAlways:
        route.failFirst = kAttempts + 1;
        route.failStatus = uniform(2) ? 502 : 404;
        break;
      case Fault::kErrorWithText:
        route.status = 404;
        break;
      case Fault::kCutShort:
        route.dropAfterBytes = uniform(page.size());
        break;
      case Fault::kCutAfterTheText:
        route.dropAfterBytes = page.find("</div>") + 6 + uniform(100);
        break;
      case Fault::kStall:
        route.stallAfterBytes = uniform(page.size());
        break;
      case Fault::kTrickle:
        route.chunkBytes = 16;
        route.chunkPause = std::chrono::milliseconds(60);
        route.endless = true;  // however long the bound, the page never ends
        break;
      case Fault::kNoMarkers:
        route.body = "<html><body>维护中，请稍后再来。</body></html>";
        break;
    }
    const std::string path = "/c/" + std::to_string(k) + ".html";
    site_.Serve(path, route);
    chapters.push_back({Name(k), site_.Url(path)});
    // Another book's files under the names of some chapters: never merged,
    // never replaced (an answering chapter's file goes beside them).
    if (uniform(50) == 0) {
      foreign.insert(k);
      ASSERT_TRUE(
          storage::WriteFileAtomically(ChapterFilePath(root, k, Name(k)),
                                       text::ToGbk("另一本书的第" + std::to_string(k) + "章")));
    }
  }

  const web::PageFetcher fetcher(Bounds());
  DownloadJob job(pool_, fetcher);
  DownloadRequest request;
  request.downloadRoot = root;
  request.bookName = "星河";
  request.author = "南山客";
  request.source = 2;
  request.bookLink = site_.Url("/book/");
  request.chapters = chapters;
  request.attempts = kAttempts;
  request.retryPause = std::chrono::milliseconds(10);
  common::Messages messages;
  ASSERT_TRUE(job.Start(request, nullptr, messages));
  ASSERT_TRUE(job.WaitUntilIdle(300'000));
  const DownloadJob::Completion completion = job.Finish();
  ASSERT_TRUE(job.Merge().written);

  std::vector<int> never;
  std::map<Fault, int> counts;
  for (const auto& [k, fault] : faults) {
    ++counts[fault];
    if (!Answers(fault)) never.push_back(k);
  }
  EXPECT_EQ(completion.failed, never);

  // The book, chapter by chapter.
  const std::string book = storage::ReadFileBytes(job.BookPath()).value_or("");
  std::size_t at = 0;
  int exact = 0, nameOnly = 0, wrong = 0;
  for (int k = 1; k <= kChapters; ++k) {
    const bool answers = Answers(faults[k]);
    const std::string expected =
        text::ToGbk(Name(k) + "\r\n" + (answers ? texts[k] : "") + "\r\n\r\n");
    if (book.compare(at, expected.size(), expected) != 0) {
      ADD_FAILURE() << "chapter " << k << " (" << FaultName(faults[k]) << ") differs";
      if (++wrong > 5) break;
      // Resynchronise at the next chapter's name line.
      const std::size_t next = book.find(text::ToGbk(Name(k + 1) + "\r\n"), at);
      if (next == std::string::npos) break;
      at = next;
      continue;
    }
    at += expected.size();
    ++(answers ? exact : nameOnly);
  }
  EXPECT_EQ(at, book.size()) << "more in the book than its chapters";

  // Another book's files are still there, untouched.
  for (int k : foreign) {
    EXPECT_EQ(storage::ReadFileBytes(ChapterFilePath(root, k, Name(k))),
              text::ToGbk("另一本书的第" + std::to_string(k) + "章"))
        << "chapter " << k;
  }

  std::string tally;
  for (const auto& [fault, count] : counts) {
    tally +=
        std::string(tally.empty() ? "" : ", ") + FaultName(fault) + " " + std::to_string(count);
  }
  std::printf(
      "%d chapters (seed %u; %s): %d byte-exact in the book, %d reported failed with their name "
      "line only, %d wrong; %zu with another book's file beside them\n",
      kChapters, kSeed, tally.c_str(), exact, nameOnly, wrong, foreign.size());
}

}  // namespace
}  // namespace download
