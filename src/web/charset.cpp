/*
 * Decodes bytes into UTF-8 and encodes UTF-8 into other sets through iconv. IconvName folds the
 * charset names pages give onto names iconv knows. Converter wraps one iconv descriptor and runs a
 * whole input through a fixed buffer, calling back at each sequence it cannot convert.
 * TryDecodeText and EncodeText supply the callbacks that write U+FFFD or '?'. ConvertCharset
 * chains decoding and encoding, then drops a leading byte offset.
 */
#include "web/charset.h"

#include <iconv.h>

#include <cerrno>

#include "web/text_ops.h"

namespace web {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Maps the names pages and callers use onto names iconv knows.
std::string IconvName(std::string_view charset) {
  // Matching uses the trimmed, lower-cased name. Names that are not listed go to iconv trimmed but
  // with their case as given.
  std::string lower = AsciiLower(Trim(charset));
  if (lower == "gbk" || lower == "gb2312" || lower == "gb18030" || lower == "cp936" ||
      lower == "x-gbk" || lower == "936" || lower == "euc-cn") {
    return "GB18030";
  }
  if (lower == "utf8" || lower == "utf-8") return "UTF-8";
  return std::string(Trim(charset));
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; `onBadInput` is called with the remaining input at
  // a sequence that cannot be converted and returns how many bytes to skip
  // after appending its stand-in to `out`.
  template <typename OnBad>
  void Run(std::string_view in, std::string& out, OnBad onBadInput) {
    // Reserves twice the input, since converted text can grow.
    out.reserve(out.size() + in.size() * 2);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buffer[16384];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      // iconv advances inPtr and outPtr and shrinks both counts, so whatever it wrote is appended
      // even when it stops with an error.
      size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (rc != static_cast<size_t>(-1)) continue;
      // E2BIG only means the buffer is full; the next pass starts with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off at the end).
      size_t skip = onBadInput(std::string_view(inPtr, inLeft), out);
      // The skip is clamped, so a callback that returns more than remains cannot step past the
      // input.
      if (skip > inLeft) skip = inLeft;
      inPtr += skip;
      inLeft -= skip;
      // Resets the conversion state after a skip, so the next sequence starts clean.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // A final call with no input writes any closing shift sequence the target encoding needs.
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
  }

 private:
  iconv_t cd_;
};

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
size_t Utf8SequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A truncated sequence gives 0. lo and hi narrow only the second byte; every later byte must be
  // 80-BF.
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(text.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    size_t len = Utf8SequenceLength(text.substr(i));
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::optional<std::string> TryDecodeText(std::string_view bytes, std::string_view charset) {
  const std::string from = IconvName(charset);
  if (from == "UTF-8") return SanitizeUtf8(bytes);
  Converter converter("UTF-8", from);
  if (!converter.ok()) return std::nullopt;
  std::string out;
  // Each unconvertible byte becomes one U+FFFD, and the converter moves on by one byte.
  converter.Run(bytes, out, [](std::string_view, std::string& o) {
    o += kReplacement;
    return size_t{1};
  });
  return out;
}

std::string DecodeText(std::string_view bytes, std::string_view charset) {
  return TryDecodeText(bytes, charset).value_or(std::string());
}

std::string EncodeText(std::string_view text, std::string_view charset) {
  const std::string to = IconvName(charset);
  // Sanitising first means iconv sees only valid UTF-8, so a failure marks a character the target
  // set cannot hold. The callback then skips that whole character and writes a single '?'.
  const std::string clean = SanitizeUtf8(text);
  if (to == "UTF-8") return clean;
  Converter converter(to, "UTF-8");
  if (!converter.ok()) return {};
  std::string out;
  converter.Run(clean, out, [](std::string_view rest, std::string& o) {
    o += '?';
    size_t len = Utf8SequenceLength(rest);
    return len == 0 ? size_t{1} : len;
  });
  return out;
}

std::string ConvertCharset(std::string_view data, std::string_view fromCharset,
                           std::string_view toCharset, std::optional<long> startPosition) {
  if (fromCharset.empty()) fromCharset = "UTF-8";
  if (toCharset.empty()) toCharset = "GBK";
  std::optional<std::string> text = TryDecodeText(data, fromCharset);
  // An unknown source set gives empty output. An unknown target makes EncodeText empty, and so the
  // result is empty too.
  if (!text) return {};
  std::string out = EncodeText(*text, toCharset);
  long start = startPosition.value_or(0);
  // startPosition is a 0-based byte offset here. For example, 2 on a 5-byte output returns its
  // last 3 bytes; 0 or below returns everything, and 5 or more returns empty.
  if (start <= 0) return out;
  if (static_cast<size_t>(start) >= out.size()) return {};
  return out.substr(static_cast<size_t>(start));
}

}  // namespace web
