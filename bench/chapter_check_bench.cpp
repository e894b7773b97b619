// The chapter checks on a generated corpus of ordinary books: how many
// chapters each reason names (on ordinary chapters every reason but `short`
// must name none; `short` names the author's notes and the like), and what
// the checks cost per chapter. The chapters are Chinese prose of varied
// length: common characters by a Zipf law with a rare one now and then,
// dialogue, numbers and Latin letters, paragraphs of varied length, and now
// and then a short author's note between chapters; some books are in
// Traditional characters.
//
//   chapter_check_bench [books] [chapters-per-book] [seed]
//   (defaults 40, 60, 1: 2400 chapters)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "download/chapter_check.h"
#include "text/charset.h"
#include "text/chinese_script.h"
#include "text/utf8.h"

namespace {

// Every character of GB2312 (level 1 the common ones, level 2 the rest).
struct Characters {
  std::vector<std::string> common, rare;
  Characters() {
    for (int lead = 0xB0; lead <= 0xF7; ++lead) {
      for (int trail = 0xA1; trail <= 0xFE; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const std::string c = text::FromGbk(std::string_view(pair, 2));
        if (c.size() != 3 || c == "\uFFFD") continue;
        (lead <= 0xD7 ? common : rare).push_back(c);
      }
    }
  }
};

class Writer {
 public:
  explicit Writer(unsigned seed) : random_(seed) {}

  std::string Paragraph(std::size_t characters) {
    std::string text = "　　";
    const bool dialogue = Chance(0.3);
    if (dialogue) text += "“";
    for (std::size_t i = 0; i < characters; ++i) {
      if (i > 0 && Chance(0.09)) text += Pick({"，", "，", "，", "。", "、", "；", "！", "？"});
      if (Chance(0.004)) text += std::to_string(random_() % 2000);
      if (Chance(0.002)) text += Pick({"VIP", "QQ", "OK", "CEO", "APP"});
      text += Chance(0.012) ? chars_.rare[random_() % chars_.rare.size()] : Zipf();
    }
    text += dialogue ? "。”" : "。";
    return text + "\r\n";
  }

  std::string Chapter(std::size_t characters) {
    std::string text;
    std::size_t written = 0;
    while (written < characters) {
      const std::size_t length = 20 + random_() % 180;
      text += Paragraph(length);
      written += length;
    }
    return text;
  }

  // Chapter lengths lognormal around 3000 characters (most from 1500 to 6000).
  std::size_t ChapterLength() {
    std::lognormal_distribution<double> length(std::log(3000.0), 0.35);
    return static_cast<std::size_t>(std::clamp(length(random_), 800.0, 12000.0));
  }

  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

 private:
  std::string Zipf() {
    // Rank r with probability about 1 / (r + 10).
    const double n = static_cast<double>(chars_.common.size());
    const double u = std::uniform_real_distribution<double>(0, 1)(random_);
    const auto rank = static_cast<std::size_t>(10 * (std::pow((n + 10) / 10, u) - 1));
    return chars_.common[std::min(rank, chars_.common.size() - 1)];
  }
  std::string Pick(std::initializer_list<const char*> options) {
    return *(options.begin() + random_() % options.size());
  }

  static inline Characters chars_;
  std::mt19937 random_;
};

}  // namespace

int main(int argc, char** argv) {
  const int books = argc > 1 ? std::atoi(argv[1]) : 40;
  const int perBook = argc > 2 ? std::atoi(argv[2]) : 60;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;

  Writer writer(seed);
  std::map<std::string, int> named;
  int chapters = 0, notes = 0, notesNamedShort = 0;
  double megabytes = 0, seconds = 0;
  for (int b = 0; b < books; ++b) {
    const bool traditional = b % 5 == 4;
    std::map<int, download::ChapterPrint> prints;
    std::vector<bool> isNote;
    for (int k = 1; k <= perBook; ++k) {
      // An author's note now and then: a short chapter of its own.
      const bool note = writer.Chance(0.04);
      std::string text = note ? "　　作者的话：" + writer.Paragraph(30 + k % 150)
                              : writer.Chapter(writer.ChapterLength());
      if (traditional) text = text::ConvertScript(text, text::ChineseScript::kTraditional);
      const std::string name = "第" + std::to_string(k) + "章 " + (note ? "请假条" : "远行");
      const auto start = std::chrono::steady_clock::now();
      prints[k] = download::PrintChapter(name, text);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      megabytes += static_cast<double>(text.size()) / 1048576.0;
      isNote.push_back(note);
      notes += note;
      ++chapters;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::map<int, download::Suspicion> suspects = download::CheckBook(prints);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [k, why] : suspects) {
      const std::string reason =
          why.kind == download::Suspect::kDuplicate ? "duplicate" : why.Reason();
      ++named[reason];
      if (isNote[static_cast<std::size_t>(k - 1)] && reason == "short") ++notesNamedShort;
    }
  }
  std::printf(
      "%d books of %d chapters (every fifth in Traditional characters): %d chapters, "
      "%.1f MB, %d of them short author's notes\n",
      books, perBook, chapters, megabytes, notes);
  for (const char* reason : {"empty", "blocked", "garbled", "duplicate", "short"}) {
    std::printf("  %-9s %4d (%.2f %%)\n", reason, named[reason],
                100.0 * named[reason] / std::max(1, chapters));
  }
  std::printf("  of the author's notes, named short: %d of %d\n", notesNamedShort, notes);

  // The same kind of chapter in the wrong character set: how many are
  // named garbled.
  int wrong = 0, caught[3] = {0, 0, 0};
  for (int k = 0; k < 300; ++k) {
    std::string chapter = writer.Chapter(writer.ChapterLength());
    if (k % 5 == 4) chapter = text::ConvertScript(chapter, text::ChineseScript::kTraditional);
    const std::string misread[3] = {
        text::FromGbk(chapter),                            // UTF-8 read as GBK
        text::SanitizeUtf8(text::ToGbk(chapter)),          // GBK read as UTF-8
        text::FromGbk(text::EncodeText(chapter, "BIG5")),  // Big5 read as GBK
    };
    for (int m = 0; m < 3; ++m) {
      const std::optional<download::Suspicion> own = download::PrintChapter("", misread[m]).own;
      caught[m] += own && own->kind == download::Suspect::kGarbled;
    }
    ++wrong;
  }
  std::printf(
      "%d chapters in the wrong character set, named garbled: UTF-8 read as GBK %d, GBK "
      "read as UTF-8 %d, Big5 read as GBK %d\n",
      wrong, caught[0], caught[1], caught[2]);
  std::printf("checks: %.1f us per chapter, %.0f MB/s\n", 1e6 * seconds / std::max(1, chapters),
              megabytes / seconds);
  // One chapter of 3000 characters printed again and again, warm.
  const std::string one = writer.Chapter(3000);
  const int repeats = 2000;
  const auto start = std::chrono::steady_clock::now();
  std::size_t kept = 0;
  for (int i = 0; i < repeats; ++i) kept += download::PrintChapter("第1章", one).characters;
  const double each =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
  std::printf("one chapter of %zu bytes (%zu characters counted): %.1f us, %.0f MB/s\n", one.size(),
              kept / repeats, 1e6 * each, one.size() / each / 1048576.0);
  // download_bench's chapter, as source 1's adapter gives it.
  std::string page = "第1章正文\r\n";
  while (page.size() < 20000) page += "星河长歌，少年离乡，随星河远行。\r\n";
  const auto again = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) kept += download::PrintChapter("第1章", page).characters;
  const double bench =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count() / repeats;
  std::printf("download_bench's chapter of %zu bytes: %.1f us; its 5000 chapters %.2f s of CPU\n",
              page.size(), 1e6 * bench, 5000 * bench);
  return 0;
}
