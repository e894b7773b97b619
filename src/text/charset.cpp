#include "text/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "text/text_ops.h"
#include "text/utf8.h"

namespace text {
namespace {

// Maps the names pages and callers use onto names iconv knows.
std::string IconvName(std::string_view charset) {
  std::string lower = AsciiLower(Trim(charset));
  if (lower == "gbk" || lower == "gb2312" || lower == "gb18030" || lower == "cp936" ||
      lower == "x-gbk" || lower == "936" || lower == "euc-cn") {
    return "GB18030";
  }
  if (lower == "utf8" || lower == "utf-8") return "UTF-8";
  return std::string(Trim(charset));
}

// The Unicode sets whose decoders take the byte order from a byte-order
// mark. glibc's descriptor keeps the order a mark set through every reset,
// so a text without a mark that followed one with a swapped mark would be
// read the wrong way round: they get a fresh descriptor for every text.
bool FindsByteOrder(const std::string& name) {
  std::string key;
  for (char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  for (std::string_view family : {"UTF16", "UTF32", "UCS2", "UCS4", "UNICODE", "10646"}) {
    if (key.find(family) != std::string::npos) return true;
  }
  return false;
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())),
        findsByteOrder_(FindsByteOrder(to) || FindsByteOrder(from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // This thread's converter between the two sets, opened once: opening one
  // costs more than converting a page. Null when iconv does not know them.
  // Valid until the next call on this thread.
  static Converter* For(const std::string& to, const std::string& from) {
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
    auto& slot = cache[{to, from}];
    if (!slot || slot->findsByteOrder_) slot = std::make_unique<Converter>(to, from);
    return slot->ok() ? slot.get() : nullptr;
  }

  // Converts all of `in`; `onBadInput` is called with the remaining input at
  // a sequence that cannot be converted and returns how many bytes to skip
  // after appending its stand-in to `out`.
  template <typename OnBad>
  void Run(std::string_view in, std::string& out, OnBad onBadInput) {
    out.reserve(out.size() + in.size() * 2);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buffer[16384];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (rc != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off at the end).
      size_t skip = onBadInput(std::string_view(inPtr, inLeft), out);
      if (skip > inLeft) skip = inLeft;
      inPtr += skip;
      inLeft -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
  }

 private:
  iconv_t cd_;
  bool findsByteOrder_;  // opened anew for every text
};

// Chapter texts are encoded by the thousand: a table of every BMP character's
// GB18030 bytes, made once by iconv itself, is several times faster than
// iconv per text. Small texts do not pay for making it.
constexpr size_t kTableThreshold = 4096;

struct Gb18030Table {
  // Bytes of code point c, packed big-endian in the low bytes, with the
  // length in the top byte; 0 for surrogates and unmapped points.
  std::vector<uint32_t> codes;
  bool ok = false;
};

const Gb18030Table& GetGb18030Table() {
  static const Gb18030Table table = [] {
    Gb18030Table t;
    std::string all;
    std::vector<uint32_t> points;
    for (uint32_t c = 1; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      AppendUtf8(c, all);
      points.push_back(c);
    }
    Converter converter("GB18030", "UTF-8");
    if (!converter.ok()) return t;
    // A character iconv has no bytes for (some private-use ones) leaves
    // 0xFF, which starts no GB18030 sequence, and stays unmapped.
    std::string out;
    converter.Run(all, out, [&](std::string_view rest, std::string& o) {
      o += '\xFF';
      const size_t len = Utf8SequenceLength(rest, 0);
      return len == 0 ? size_t{1} : len;
    });
    t.codes.assign(0x10000, 0);
    size_t at = 0;
    for (uint32_t c : points) {
      if (at >= out.size()) return Gb18030Table();
      const auto b = [&](size_t k) { return static_cast<unsigned char>(out[at + k]); };
      if (b(0) == 0xFF) {
        ++at;
        continue;
      }
      size_t len = b(0) < 0x80 ? 1 : (at + 1 < out.size() && b(1) >= 0x30 && b(1) <= 0x39) ? 4 : 2;
      if (at + len > out.size()) return Gb18030Table();
      uint32_t packed = 0;
      for (size_t k = 0; k < len; ++k) packed = (packed << 8) | b(k);
      // Four bytes fill the word: keep the length elsewhere for them.
      t.codes[c] = len == 4 ? packed : (packed | (static_cast<uint32_t>(len) << 24));
      at += len;
    }
    t.ok = at == out.size();
    return t;
  }();
  return table;
}

// GB18030 bytes of valid UTF-8 `text` holding BMP characters only; nullopt
// otherwise (the caller falls back to iconv).
std::optional<std::string> EncodeGb18030ByTable(std::string_view text) {
  const Gb18030Table& table = GetGb18030Table();
  if (!table.ok) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  std::string out;
  out.resize(size);  // never longer: 1-3 UTF-8 bytes become 1-2, or 3 become 4 (rare)
  size_t o = 0;
  for (size_t i = 0; i < size;) {
    const size_t len = Utf8SequenceLength(text, i);
    if (len == 0 || len == 4) return std::nullopt;
    uint32_t c = s[i];
    if (len == 2) c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    if (len == 3) c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    i += len;
    if (c == 0) {
      if (o + 1 > out.size()) out.resize(out.size() * 2 + 8);
      out[o++] = 0;
      continue;
    }
    const uint32_t code = table.codes[c];
    if (code == 0) return std::nullopt;
    const size_t bytes = (code >> 24) == 1 || (code >> 24) == 2 ? (code >> 24) : 4;
    if (o + bytes > out.size()) out.resize(out.size() * 2 + 8);
    for (size_t k = 0; k < bytes; ++k) {
      out[o++] = static_cast<char>((code >> (8 * (bytes - 1 - k))) & 0xFF);
    }
  }
  out.resize(o);
  return out;
}

// The one character iconv makes of the two bytes `lead` `trail` through
// `converter` (to UTF-8); 0 when it makes none, or more than one.
char32_t DecodePair(Converter& converter, unsigned lead, unsigned trail) {
  const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  std::string out;
  bool failed = false;
  converter.Run(std::string_view(pair, 2), out, [&](std::string_view, std::string&) {
    failed = true;
    return size_t{2};
  });
  const size_t length = failed || out.empty() ? 0 : Utf8SequenceLength(out, 0);
  return length == 0 || length != out.size() ? 0 : DecodeUtf8Sequence(out, 0, length);
}

// The other way: the code point of every two-byte GB18030 sequence (lead
// 0x81-0xFE, trail 0x40-0x7E or 0x80-0xFE), made once by iconv itself; 0
// where iconv makes no single BMP character of it.
struct Gb18030Pairs {
  std::vector<char16_t> points;  // (lead - 0x81) * 191 + (trail - 0x40)
  bool ok = false;
};

const Gb18030Pairs& GetGb18030Pairs() {
  static const Gb18030Pairs pairs = [] {
    Gb18030Pairs p;
    Converter converter("UTF-8", "GB18030");
    if (!converter.ok()) return p;
    p.points.assign(126 * 191, 0);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char32_t c = DecodePair(converter, lead, trail);
        if (c < 0x10000) p.points[(lead - 0x81) * 191 + (trail - 0x40)] = static_cast<char16_t>(c);
      }
    }
    p.ok = true;
    return p;
  }();
  return pairs;
}

// UTF-8 of GB18030 `bytes` made of ASCII and two-byte sequences only, the
// same as iconv makes; nullopt otherwise (the caller falls back to iconv).
std::optional<std::string> DecodeGb18030ByTable(std::string_view bytes) {
  const Gb18030Pairs& pairs = GetGb18030Pairs();
  if (!pairs.ok) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  // Never longer than half again: a pair becomes at most three bytes.
  std::string out(size + size / 2 + 4, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  for (size_t i = 0; i < size;) {
    if (s[i] < 0x80) {
      *o++ = s[i++];
      continue;
    }
    if (s[i] == 0x80 || s[i] == 0xFF || i + 1 >= size || s[i + 1] < 0x40 || s[i + 1] == 0x7F ||
        s[i + 1] == 0xFF) {
      return std::nullopt;
    }
    const char16_t c = pairs.points[(s[i] - 0x81) * 191 + (s[i + 1] - 0x40)];
    if (c == 0) return std::nullopt;
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    i += 2;
  }
  out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace

bool IsCommonHanzi(char32_t c) {
  if (c < 0x4E00 || c > 0x9FFF) return false;
  // Big5's first level (A440-C67E), the common Traditional characters, as
  // iconv decodes it.
  static const std::vector<bool> big5 = [] {
    std::vector<bool> common(0xA000, false);
    Converter converter("UTF-8", "BIG5");
    if (!converter.ok()) return common;
    for (unsigned lead = 0xA4; lead <= 0xC6; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if ((trail > 0x7E && trail < 0xA1) || (lead == 0xC6 && trail > 0x7E)) continue;
        const char32_t point = DecodePair(converter, lead, trail);
        if (point < common.size()) common[point] = true;
      }
    }
    return common;
  }();
  if (big5[c]) return true;
  const Gb18030Table& table = GetGb18030Table();
  if (!table.ok) return false;
  const uint32_t code = table.codes[c];
  if ((code >> 24) != 2) return false;
  const uint32_t lead = (code >> 8) & 0xFF;
  const uint32_t trail = code & 0xFF;
  return lead >= 0xB0 && lead <= 0xD7 && trail >= 0xA1 && trail <= 0xFE;
}

std::optional<std::string> TryDecodeText(std::string_view bytes, std::string_view charset) {
  const std::string from = IconvName(charset);
  if (from == "UTF-8") return SanitizeUtf8(bytes);
  if (from == "GB18030" && bytes.size() >= kTableThreshold) {
    if (std::optional<std::string> fast = DecodeGb18030ByTable(bytes)) return fast;
  }
  Converter* converter = Converter::For("UTF-8", from);
  if (!converter) return std::nullopt;
  std::string out;
  converter->Run(bytes, out, [](std::string_view, std::string& o) {
    o += kReplacementCharacter;
    return size_t{1};
  });
  return out;
}

std::string DecodeText(std::string_view bytes, std::string_view charset) {
  return TryDecodeText(bytes, charset).value_or(std::string());
}

std::string EncodeText(std::string_view text, std::string_view charset) {
  const std::string to = IconvName(charset);
  if (to == "UTF-8") return SanitizeUtf8(text);
  if (to == "GB18030" && text.size() >= kTableThreshold) {
    if (std::optional<std::string> fast = EncodeGb18030ByTable(text)) return std::move(*fast);
  }
  Converter* converter = Converter::For(to, "UTF-8");
  if (!converter) return {};
  std::string out;
  // Bytes that are not UTF-8 are handled like characters the set lacks.
  converter->Run(text, out, [](std::string_view rest, std::string& o) {
    o += '?';
    size_t len = Utf8SequenceLength(rest, 0);
    return len == 0 ? size_t{1} : len;
  });
  return out;
}

std::string ConvertCharset(std::string_view data, std::string_view fromCharset,
                           std::string_view toCharset, std::optional<long> startPosition) {
  if (fromCharset.empty()) fromCharset = "UTF-8";
  if (toCharset.empty()) toCharset = "GBK";
  std::optional<std::string> text = TryDecodeText(data, fromCharset);
  if (!text) return {};
  std::string out = EncodeText(*text, toCharset);
  long start = startPosition.value_or(0);
  if (start <= 0) return out;
  if (static_cast<size_t>(start) >= out.size()) return {};
  return out.substr(static_cast<size_t>(start));
}

}  // namespace text
