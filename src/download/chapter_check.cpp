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

inline bool IsSpace(char32_t c) {
  if (c > 0x3000) return c == 0xFEFF;
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F;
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

// Hands each code point of UTF-8 `text` but its spaces to `each`; a byte
// that starts no sequence is U+FFFD.
template <class Each>
void ForEachCharacter(std::string_view text, Each&& each) {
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
    if (!IsSpace(c)) each(c);
  }
}

// The code points of `text` without its spaces.
std::u32string Squeezed(std::string_view text) {
  std::u32string out;
  ForEachCharacter(text, [&](char32_t c) { out += c; });
  return out;
}

// Whether each character from U+4E00 on is in common use
// (text::IsCommonHanzi): 1 or 0.
const std::uint8_t* CommonHan() {
  static const std::vector<std::uint8_t> common = [] {
    std::vector<std::uint8_t> table(0xA000 - 0x4E00);
    for (char32_t h = 0x4E00; h < 0xA000; ++h) table[h - 0x4E00] = text::IsCommonHanzi(h);
    return table;
  }();
  return common.data();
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

// Counts a text's characters, one at a time, and makes its digest and the
// MinHash sketch of the 8-character runs of its beginning: one hash per
// run, its top bits choosing the bin that keeps the least.
class Printer {
 public:
  explicit Printer(ChapterPrint& print) : print_(print) {}

  [[gnu::always_inline]] void Feed(char32_t c) {
    if (IsHan(c)) {
      ++counts_.words;
      ++counts_.han;
      counts_.rareHan += 1u - common_[c - 0x4E00];
    } else if (c == 0xFFFD) {
      ++counts_.replaced;
    } else if (IsWordCharacter(c)) {
      ++counts_.words;
    }
    // Three characters a word, the words taken by two chains in turn.
    word_ = word_ << 21 | c;
    if (++inWord_ == 3) {
      std::uint64_t& lane = lanes_[words_++ & 1];
      lane = (lane ^ word_) * 0x100000001B3ull;
      word_ = 0;
      inWord_ = 0;
    }
    if (length_ < kSketchCharacters) Sketch(c);
    ++length_;
  }

  const Counts& counts() const { return counts_; }

  std::uint64_t Digest() const {
    const std::uint64_t tail = (lanes_[0] ^ word_) * 0x100000001B3ull;
    return Mix(tail ^ Mix(lanes_[1] ^ length_)) | 1;
  }

 private:
  static constexpr std::uint64_t kBase = 0x100000001B3ull;
  // kBase to the power of kRunCharacters - 1.
  static constexpr std::uint64_t kOldest = [] {
    std::uint64_t power = 1;
    for (std::size_t i = 1; i < kRunCharacters; ++i) power *= kBase;
    return power;
  }();

  // The run of eight that ends with `c`: a polynomial hash rolled on by one
  // character, mixed.
  void Sketch(char32_t c) {
    char32_t& oldest = last_[length_ % kRunCharacters];
    run_ = (run_ - oldest * kOldest) * kBase + c;
    oldest = c;
    if (length_ + 1 < kRunCharacters) return;
    std::uint64_t hash = run_ * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 31)) * 0x94D049BB133111EBull;
    const std::size_t bin = hash >> 58;                                // 64 bins
    const std::uint32_t value = static_cast<std::uint32_t>(hash) | 1;  // 0 marks an empty bin
    // The least of the two, an empty bin (0) the greatest.
    std::uint32_t& kept = print_.sketch[bin];
    kept = std::min(kept - 1, value - 1) + 1;
  }

  ChapterPrint& print_;
  const std::uint8_t* const common_ = CommonHan();
  Counts counts_;
  std::size_t length_ = 0;
  std::uint64_t lanes_[2] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull};
  std::uint64_t words_ = 0;
  std::uint64_t word_ = 0;
  int inWord_ = 0;
  std::uint64_t run_ = 0;
  std::array<char32_t, kRunCharacters> last_{};
};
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
  // One pass over the text. The chapter's name heading it is not text of
  // its own: the characters that may be the heading wait until it is sure.
  Printer printer(print);
  const std::u32string heading = Squeezed(name);
  std::size_t matched = 0;
  bool matching = !heading.empty();
  const auto unmatched = [&] {
    matching = false;
    for (std::size_t i = 0; i < matched; ++i) printer.Feed(heading[i]);
  };
  ForEachCharacter(raw, [&](char32_t c) {
    if (matching) {
      if (c == heading[matched]) {
        matching = ++matched < heading.size();
        return;
      }
      unmatched();
    }
    printer.Feed(c);
  });
  if (matching) unmatched();  // a text shorter than its heading
  const Counts& counts = printer.counts();
  print.characters = counts.words;

  if (print.characters == 0) {
    print.own = Suspicion{Suspect::kEmpty};
  } else if (LooksBlocked(raw, print.characters)) {
    print.own = Suspicion{Suspect::kBlocked};
  } else if (LooksGarbled(counts)) {
    print.own = Suspicion{Suspect::kGarbled};
  }
  // Copies are looked for among texts long enough to tell apart; the
  // sketch is of the text's beginning, which is what a copy of another
  // chapter shares with it.
  if (print.characters < kCopyMinCharacters) {
    print.sketch = {};
  } else {
    print.digest = printer.Digest();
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
