#pragma once
// Chapters that downloaded but are not the chapter. A site under load may
// answer 200 with a rate-limit, verification or error page; a chapter may
// come back empty, as a copy of another, or decoded in the wrong character
// set. Each chapter is looked at alone as it comes (empty, blocked,
// garbled), and the whole book before its merge (a copy of an earlier
// chapter, or far shorter than the book's chapters).
//
// The thresholds, measured on the demo books and a generated corpus of
// ordinary chapters (bench/chapter_check_bench):
// - blocked: a phrase of resources/checks/blocked_phrases.txt in a text of
//   at most kBlockedMaxCharacters, or the marks of a whole HTML page (a
//   doctype, <html>, <head>, <body> or <script>) anywhere;
// - garbled: more than kReplacedShare of the characters U+FFFD, or more than
//   kRareHanShare of the Chinese characters outside common use (GB2312's
//   first level and Big5's, so Traditional text reads as ordinary), with at
//   least kGarbledMinHan of them;
// - duplicate: the same text without spaces, or at least kNearCopy of the
//   8-character runs of the first kSketchCharacters in common (Jaccard
//   similarity, estimated by one-permutation MinHash over 64 bins), between
//   texts of at least kCopyMinCharacters each;
// - short: fewer than kShortShare of the median chapter's characters, in a
//   book of at least kShortMinChapters chapters with text.
//
// Stateless, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace download {

enum class Suspect { kEmpty, kBlocked, kGarbled, kDuplicate, kShort };

struct Suspicion {
  Suspect kind = Suspect::kEmpty;
  int sameAs = 0;  // kDuplicate: the earlier chapter with the same text

  // "empty", "blocked", "garbled", "duplicate:N" or "short".
  std::string Reason() const;
  bool operator==(const Suspicion&) const = default;
};

// The Suspicion a Reason() names; nullopt for anything else.
std::optional<Suspicion> ParseSuspicion(std::string_view reason);

inline constexpr std::size_t kBlockedMaxCharacters = 600;
inline constexpr double kReplacedShare = 0.02;
inline constexpr double kRareHanShare = 0.3;
inline constexpr std::size_t kGarbledMinHan = 20;
inline constexpr double kNearCopy = 0.9;
inline constexpr std::size_t kCopyMinCharacters = 200;
inline constexpr double kShortShare = 0.1;
inline constexpr int kShortMinChapters = 20;

inline constexpr std::size_t kSketchBins = 64;
inline constexpr std::size_t kRunCharacters = 8;        // the runs compared
inline constexpr std::size_t kSketchCharacters = 2000;  // sketched from the text's start

// What the checks keep of one chapter's text: a few hundred bytes.
struct ChapterPrint {
  std::size_t characters = 0;  // letters, digits and Chinese characters beyond the name
  std::uint64_t digest = 0;    // of the text without spaces and the name; 0 when too short
  std::array<std::uint32_t, kSketchBins> sketch{};  // of its 8-character runs; 0: an empty bin
  std::optional<Suspicion> own;                     // empty, blocked or garbled
};

// The print of chapter `name`'s UTF-8 `text`, as a source gives it.
ChapterPrint PrintChapter(std::string_view name, std::string_view text);

// The share of 8-character runs two prints have in common, estimated.
double Similarity(const ChapterPrint& a, const ChapterPrint& b);

// The book's suspect chapters by number, each with one reason: its own,
// else a copy of an earlier chapter, else far shorter than the others.
std::map<int, Suspicion> CheckBook(const std::map<int, ChapterPrint>& chapters);

}  // namespace download
