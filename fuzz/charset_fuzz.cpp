// Character-set conversion and UTF-8 checking on any bytes. Input: a byte
// choosing the source set, a byte choosing the target set, a byte for the
// start position of ConvertCharset, then the bytes. Sets are taken from a
// list of names iconv knows (the national ones, stateful ones, a few
// unknown ones); names past its end are made of the first input bytes, as a
// page's declaration would name them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "text/charset.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace {

constexpr std::string_view kNames[] = {
    "GB18030",    "GBK",       "gb2312",    " utf-8 ", "UTF8",        "BIG5",
    "BIG5-HKSCS", "SHIFT_JIS", "EUC-JP",    "EUC-KR",  "ISO-2022-JP", "ISO-2022-CN-EXT",
    "UTF-7",      "UTF-16",    "UTF-16LE",  "UTF-32",  "ISO-8859-1",  "WINDOWS-1252",
    "KOI8-R",     "",          "x-unknown", "euc-cn",  "CP936",       "CP1251",
};

// The set named by `choice`: from the list, or three bytes of the input
// limited to the characters a page's charset declaration may hold.
std::string Name(std::uint8_t choice, std::string_view bytes) {
  if (choice < std::size(kNames)) return std::string(kNames[choice]);
  static constexpr std::string_view kAllowed =
      "-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string name;
  for (std::size_t i = 0; i < 3 && i < bytes.size(); ++i) {
    name += kAllowed[static_cast<unsigned char>(bytes[i]) % kAllowed.size()];
  }
  return name;
}

bool IsKnown(std::uint8_t choice) {
  return choice < std::size(kNames) && kNames[choice] != "x-unknown";
}

// The code point of the `length` bytes at `at`, read by their lead and
// continuation bits alone; a sequence is one to four bytes.
char32_t CodePointAt(std::string_view text, std::size_t at, std::size_t length) {
  FUZZ_CHECK(length >= 1 && length <= 4);
  return text::DecodeUtf8Sequence(text, at, length);
}

// The code point of the well-formed sequence at `at` written anew gives the
// same bytes, and is a scalar value: no surrogate, nothing past U+10FFFF.
void CheckSequence(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const char32_t c = CodePointAt(text, at, length);
  FUZZ_CHECK(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
  const std::size_t shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  FUZZ_CHECK(shortest == length);
  for (std::size_t k = 1; k < length; ++k) FUZZ_CHECK((byte(k) & 0xC0) == 0x80);
}

// The UTF-8 checks agree with each other, sequence by sequence.
void CheckUtf8(std::string_view bytes) {
  std::size_t at = 0;
  std::size_t firstInvalid = std::string_view::npos;
  while (at < bytes.size()) {
    const std::size_t length = text::Utf8SequenceLength(bytes, at);
    if (length == 0) {
      if (firstInvalid == std::string_view::npos) firstInvalid = at;
      ++at;
      continue;
    }
    FUZZ_CHECK(at + length <= bytes.size());
    CheckSequence(bytes, at, length);
    // The next code point starts after this one, past any stray
    // continuation bytes.
    const std::size_t next = text::NextCodePoint(bytes, at);
    FUZZ_CHECK(next >= at + length && next <= bytes.size());
    for (std::size_t k = at + length; k < next; ++k) {
      FUZZ_CHECK((static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80);
    }
    at += length;
  }
  FUZZ_CHECK(text::FirstInvalidUtf8Byte(bytes) == firstInvalid);
  const std::string clean = text::SanitizeUtf8(bytes);
  FUZZ_CHECK(text::IsValidUtf8(clean));
  if (firstInvalid == std::string_view::npos) FUZZ_CHECK(clean == bytes);
}

// The private-use code points GB18030 gave to characters that have their
// own code points now: glibc's GB18030 encodes them as nothing.
bool IsUnmappedInGb18030(char32_t c) {
  static constexpr char32_t kRanges[][2] = {
      {0xE78D, 0xE796}, {0xE816, 0xE818}, {0xE81E, 0xE81E}, {0xE826, 0xE826}, {0xE82B, 0xE82C},
      {0xE831, 0xE832}, {0xE83B, 0xE83B}, {0xE843, 0xE843}, {0xE854, 0xE855}, {0xE864, 0xE864},
  };
  for (const auto& range : kRanges) {
    if (c >= range[0] && c <= range[1]) return true;
  }
  return false;
}

// Valid UTF-8 `text` with those code points as "?".
std::string WithoutUnmapped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = text::Utf8SequenceLength(text, at);
    FUZZ_CHECK(length > 0);
    if (IsUnmappedInGb18030(CodePointAt(text, at, length))) {
      out += '?';
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t fromChoice = input.Byte();
  const std::uint8_t toChoice = input.Byte();
  const std::uint8_t start = input.Byte();
  const std::string_view bytes = input.Rest();
  const std::string from = Name(fromChoice, bytes);
  const std::string to = Name(toChoice, bytes.substr(bytes.size() / 2));

  CheckUtf8(bytes);

  // Decoding gives UTF-8 for every set iconv knows, nothing for the others.
  const std::optional<std::string> decoded = text::TryDecodeText(bytes, from);
  if (IsKnown(fromChoice)) FUZZ_CHECK(decoded.has_value());
  if (decoded) FUZZ_CHECK(text::IsValidUtf8(*decoded));
  FUZZ_CHECK(text::DecodeText(bytes, from) == decoded.value_or(""));

  // Encoding: UTF-8 is checked, not converted; GB18030 holds every
  // character but the few private-use ones glibc maps to nothing, so its
  // text comes back whole, those as "?".
  const std::string clean = text::SanitizeUtf8(bytes);
  FUZZ_CHECK(text::EncodeText(bytes, "UTF-8") == clean);
  const std::string gbk = text::ToGbk(clean);
  FUZZ_CHECK(text::FromGbk(gbk) == WithoutUnmapped(clean));
  (void)text::EncodeText(bytes, to);

  // Long texts are encoded by a table, short ones by iconv: they agree.
  if (!clean.empty() && clean.size() < 4096) {
    std::string longText;
    std::string longBytes;
    while (longText.size() < 4096) {
      longText += clean;
      longBytes += gbk;
    }
    FUZZ_CHECK(text::ToGbk(longText) == longBytes);
  }

  // ConvertCharset is decoding and encoding, cut at the start position.
  const std::string converted = text::ConvertCharset(bytes, from, to, start);
  const std::optional<std::string> fromText =
      text::TryDecodeText(bytes, from.empty() ? "UTF-8" : from);
  const std::string whole = fromText ? text::EncodeText(*fromText, to.empty() ? "GBK" : to) : "";
  FUZZ_CHECK(converted == (start == 0 ? whole : start < whole.size() ? whole.substr(start) : ""));
  return 0;
}
