#include "download/chapter_check.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "text/charset.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace download {
namespace {

bool IsSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0x00A0 ||
         c == 0x3000 || c == 0xFEFF || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F;
}

// Letters, digits and Chinese characters: what a chapter is made of, as
// against punctuation, symbols and U+FFFD.
inline bool IsWordCharacter(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FFF) return true;  // the common case
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (c <= 0xBF) return false;                   // Latin-1 symbols
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFE30 && c <= 0xFE6F) return false;  // CJK compatibility forms
  if (c >= 0xFF00 && c <= 0xFF0F) return false;  // fullwidth punctuation
  if (c >= 0xFF1A && c <= 0xFF20) return false;
  if (c >= 0xFF3B && c <= 0xFF40) return false;
  if (c >= 0xFF5B && c <= 0xFF65) return false;
  if (c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF)) return false;  // replaced, private use
  return true;
}

bool IsHan(char32_t c) {
  return c >= 0x4E00 && c <= 0x9FFF;
}

// The code points of `text` without its spaces.
std::u32string Squeezed(std::string_view text) {
  std::u32string out;
  out.reserve(text.size() / 2);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = byte(at);
    char32_t c;
    // ASCII and the three-byte sequences of CJK text directly; the rest
    // through the full decoder.
    if (lead < 0x80) {
      c = lead;
      ++at;
    } else if (lead >= 0xE1 && lead <= 0xEC && at + 2 < text.size() &&
               (byte(at + 1) & 0xC0) == 0x80 && (byte(at + 2) & 0xC0) == 0x80) {
      c = (static_cast<char32_t>(lead & 0x0F) << 12) |
          (static_cast<char32_t>(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
      at += 3;
    } else {
      const std::size_t length = text::Utf8SequenceLength(text, at);
      if (length == 0) {
        c = 0xFFFD;
        ++at;
      } else {
        c = text::DecodeUtf8Sequence(text, at, length);
        at += length;
      }
    }
    if (!IsSpace(c)) out += c;
  }
  return out;
}

// The Chinese characters in common use (text::IsCommonHanzi), U+4E00 on.
bool IsCommonHan(char32_t c) {
  static const std::vector<bool> common = [] {
    std::vector<bool> table(0xA000 - 0x4E00);
    for (char32_t h = 0x4E00; h < 0xA000; ++h) table[h - 0x4E00] = text::IsCommonHanzi(h);
    return table;
  }();
  return common[c - 0x4E00];
}

const std::vector<std::string>& BlockedPhrases() {
  static const std::vector<std::string> phrases = [] {
    std::vector<std::string> list;
    QFile file(QStringLiteral(":/checks/blocked_phrases.txt"));
    if (!file.open(QIODevice::ReadOnly)) return list;
    for (const std::string& line : text::Split(file.readAll().toStdString(), "\n")) {
      const std::string phrase = text::Trim(line);
      if (phrase.empty() || phrase.starts_with('#')) continue;
      list.push_back(text::AsciiLower(phrase));
    }
    return list;
  }();
  return phrases;
}

// Whether `text` holds `lowered` (ASCII lower case) at `at`, in any case.
bool HoldsAt(std::string_view text, std::size_t at, std::string_view lowered) {
  if (text.size() - at < lowered.size()) return false;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowered[i]) return false;
  }
  return true;
}

bool LooksBlocked(std::string_view text, std::size_t characters) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    for (std::string_view page : {"<!doctype", "<html", "<head", "<body", "<script"}) {
      if (HoldsAt(text, at, page)) return true;
    }
  }
  if (characters > kBlockedMaxCharacters) return false;
  const std::string lower = text::AsciiLower(text);
  const std::vector<std::string>& phrases = BlockedPhrases();
  return std::any_of(phrases.begin(), phrases.end(), [&](const std::string& phrase) {
    return lower.find(phrase) != std::string::npos;
  });
}

// What a text is made of, counted in one pass.
struct Counts {
  std::size_t words = 0;  // letters, digits and Chinese characters
  std::size_t replaced = 0;
  std::size_t han = 0;
  std::size_t rareHan = 0;
};

Counts CountOf(std::u32string_view body) {
  Counts n;
  for (const char32_t c : body) {
    if (IsHan(c)) {
      ++n.words;
      ++n.han;
      if (!IsCommonHan(c)) ++n.rareHan;
    } else if (c == 0xFFFD) {
      ++n.replaced;
    } else if (IsWordCharacter(c)) {
      ++n.words;
    }
  }
  return n;
}

bool LooksGarbled(const Counts& n) {
  const std::size_t counted = n.words + n.replaced;
  if (n.replaced >= 3 &&
      static_cast<double>(n.replaced) > kReplacedShare * static_cast<double>(counted)) {
    return true;
  }
  return n.han >= kGarbledMinHan &&
         static_cast<double>(n.rareHan) > kRareHanShare * static_cast<double>(n.han);
}

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string Suspicion::Reason() const {
  switch (kind) {
    case Suspect::kEmpty:
      return "empty";
    case Suspect::kBlocked:
      return "blocked";
    case Suspect::kGarbled:
      return "garbled";
    case Suspect::kDuplicate:
      return "duplicate:" + std::to_string(sameAs);
    case Suspect::kShort:
      return "short";
  }
  return {};
}

std::optional<Suspicion> ParseSuspicion(std::string_view reason) {
  static const std::map<std::string_view, Suspect> kNames = {{"empty", Suspect::kEmpty},
                                                             {"blocked", Suspect::kBlocked},
                                                             {"garbled", Suspect::kGarbled},
                                                             {"short", Suspect::kShort}};
  if (const auto it = kNames.find(reason); it != kNames.end()) return Suspicion{it->second};
  if (!reason.starts_with("duplicate:")) return std::nullopt;
  const std::string_view number = reason.substr(10);
  int sameAs = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), sameAs);
  if (error != std::errc() || end != number.data() + number.size() || sameAs < 1) {
    return std::nullopt;
  }
  return Suspicion{Suspect::kDuplicate, sameAs};
}

ChapterPrint PrintChapter(std::string_view name, std::string_view text) {
  ChapterPrint print;
  // Pages may leave "&nbsp;" in a chapter's text: a space.
  const std::string spaced = text.find("&nbsp;") == std::string_view::npos
                                 ? std::string()
                                 : text::ReplaceAll(text, "&nbsp;", " ");
  const std::string_view raw = spaced.empty() ? text : std::string_view(spaced);
  std::u32string body = Squeezed(raw);
  // The chapter's name heading its text is not text of its own.
  if (const std::u32string heading = Squeezed(name);
      !heading.empty() && std::u32string_view(body).starts_with(heading)) {
    body.erase(0, heading.size());
  }
  const Counts counts = CountOf(body);
  print.characters = counts.words;

  if (print.characters == 0) {
    print.own = Suspicion{Suspect::kEmpty};
  } else if (LooksBlocked(raw, print.characters)) {
    print.own = Suspicion{Suspect::kBlocked};
  } else if (LooksGarbled(counts)) {
    print.own = Suspicion{Suspect::kGarbled};
  }
  if (print.characters < kCopyMinCharacters) return print;

  // The whole text's digest, and a MinHash sketch of its 8-character runs:
  // one hash per run, its top bits choosing the bin that keeps the least.
  // Two characters a step; the sketch of the text's beginning only, which
  // is what a copy of another chapter shares with it.
  std::uint64_t digest = 0xCBF29CE484222325ull;
  std::size_t at = 0;
  for (; at + 2 <= body.size(); at += 2) {
    digest =
        (digest ^ (static_cast<std::uint64_t>(body[at]) << 32 | body[at + 1])) * 0x100000001B3ull;
  }
  if (at < body.size()) digest = (digest ^ body[at]) * 0x100000001B3ull;
  print.digest = digest | 1;
  const std::size_t sketched = std::min(body.size(), kSketchCharacters);
  // Four characters packed into one word; a run of eight is two.
  const auto pack = [&](std::size_t from) {
    return (static_cast<std::uint64_t>(body[from]) |
            static_cast<std::uint64_t>(body[from + 1]) << 21 |
            static_cast<std::uint64_t>(body[from + 2]) << 42) +
           static_cast<std::uint64_t>(body[from + 3]) * 0xD6E8FEB86659FD93ull;
  };
  for (std::size_t i = 0; i + kRunCharacters <= sketched; ++i) {
    const std::uint64_t hash = Mix(pack(i) ^ pack(i + 4) * 0x9E3779B97F4A7C15ull);
    const std::size_t bin = hash >> 58;                                // 64 bins
    const std::uint32_t value = static_cast<std::uint32_t>(hash) | 1;  // 0 marks an empty bin
    std::uint32_t& kept = print.sketch[bin];
    if (kept == 0 || value < kept) kept = value;
  }
  return print;
}

double Similarity(const ChapterPrint& a, const ChapterPrint& b) {
  if (a.digest == 0 || b.digest == 0) return 0;
  if (a.digest == b.digest) return 1;
  std::size_t same = 0, used = 0;
  for (std::size_t bin = 0; bin < kSketchBins; ++bin) {
    if (a.sketch[bin] == 0 && b.sketch[bin] == 0) continue;
    ++used;
    if (a.sketch[bin] == b.sketch[bin]) ++same;
  }
  return used == 0 ? 0 : static_cast<double>(same) / static_cast<double>(used);
}

std::map<int, Suspicion> CheckBook(const std::map<int, ChapterPrint>& chapters) {
  std::map<int, Suspicion> suspects;
  for (const auto& [k, print] : chapters) {
    if (print.own) suspects.emplace(k, *print.own);
  }

  // Copies: the same digest, else texts sharing a band of four bins are
  // compared in full; a chapter copies the first earlier one it is near
  // enough to. A band keeps its first few chapters only, so a book of
  // chapters alike costs no more than any other.
  constexpr std::size_t kRows = 4;
  constexpr std::size_t kKeptPerBand = 8;
  std::map<std::uint64_t, int> firstWithDigest;
  std::map<std::pair<std::size_t, std::uint64_t>, std::vector<int>> bands;
  for (const auto& [k, print] : chapters) {
    if (print.digest == 0 || print.own) continue;
    const auto [same, first] = firstWithDigest.try_emplace(print.digest, k);
    if (!first) {
      suspects.emplace(k, Suspicion{Suspect::kDuplicate, same->second});
      continue;
    }
    std::vector<int> candidates;
    for (std::size_t band = 0; band < kSketchBins / kRows; ++band) {
      std::uint64_t key = band;
      for (std::size_t row = 0; row < kRows; ++row) {
        key = Mix(key ^ print.sketch[band * kRows + row]);
      }
      std::vector<int>& members = bands[{band, key}];
      candidates.insert(candidates.end(), members.begin(), members.end());
      if (members.size() < kKeptPerBand) members.push_back(k);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const int earlier : candidates) {
      if (earlier < k && Similarity(chapters.at(earlier), print) >= kNearCopy) {
        suspects.emplace(k, Suspicion{Suspect::kDuplicate, earlier});
        break;
      }
    }
  }

  // Far shorter than the book's chapters, among those with text of their own.
  std::vector<std::size_t> lengths;
  for (const auto& [k, print] : chapters) {
    if (!suspects.contains(k)) lengths.push_back(print.characters);
  }
  if (static_cast<int>(lengths.size()) >= kShortMinChapters) {
    std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
    const double median = static_cast<double>(lengths[lengths.size() / 2]);
    for (const auto& [k, print] : chapters) {
      if (!suspects.contains(k) && static_cast<double>(print.characters) < kShortShare * median) {
        suspects.emplace(k, Suspicion{Suspect::kShort});
      }
    }
  }
  return suspects;
}

}  // namespace download
