/*
 * Formats everything tovi-cli prints. Visible escapes text for terminal lines, and Json is a small
 * ordered builder that Dump turns into one document. Text output is tab-separated fields on
 * stdout, with messages on stderr. JSON output is one document per line on stdout. Every string,
 * key and text field goes through the same escaping, so the output stays valid UTF-8 whatever the
 * text held.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace cli {
namespace {

// "\u001b".
void AppendUnicodeEscape(std::string& out, char32_t c) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
  out += escaped;
}

// True for C0 (below 0x20), DEL (0x7F) and C1 (0x80 to 0x9F).
bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A JSON string: every control character escaped (C0, DEL and C1; JSON
// itself asks only for C0), and a byte that is not UTF-8 written as U+FFFD,
// so that the document is valid UTF-8 whatever the text held.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    // A length of 0 marks a byte that does not start a valid sequence. Only that one byte is
    // replaced, then decoding resumes at the next, so a lone 0xFF becomes U+FFFD.
    const std::size_t length = text::Utf8SequenceLength(text, at);
    if (length == 0) {
      out += text::kReplacementCharacter;
      ++at;
      continue;
    }
    const char32_t c = text::DecodeUtf8Sequence(text, at, length);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (IsControl(c)) {
          AppendUnicodeEscape(out, c);
        } else {
          // Any other character is copied as its original bytes.
          out.append(text, at, length);
        }
    }
    at += length;
  }
  out += '"';
}

}  // namespace

std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = text::Utf8SequenceLength(text, at);
    const char32_t c = length == 0 ? 0 : text::DecodeUtf8Sequence(text, at, length);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      const unsigned char byte = static_cast<unsigned char>(text[at]);
      // An invalid byte is routed to the default case, which prints the byte itself in hex.
      switch (length == 0 ? 0 : byte) {
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default: {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          out += escaped;
        }
      }
      ++at;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (IsControl(c)) {
      AppendUnicodeEscape(out, c);
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

// Members keep the order they were added in. A repeated key is kept twice, and Dump writes both.
Json& Json::Add(std::string key, Json value) {
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

// Array members carry an empty key, which Dump ignores for arrays.
Json& Json::Push(Json value) {
  members_.emplace_back(std::string(), std::move(value));
  return *this;
}

// Numbers and bools are stored already formatted and written as they are. Strings and keys go
// through AppendQuoted. Members are joined with ", " and keys with ": ".
std::string Json::Dump() const {
  std::string out;
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kNumber:
    case Kind::kBool:
      return text_;
    case Kind::kString:
      AppendQuoted(out, text_);
      return out;
    case Kind::kObject:
    case Kind::kArray: {
      const bool object = kind_ == Kind::kObject;
      out += object ? '{' : '[';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ", ";
        if (object) {
          AppendQuoted(out, members_[i].first);
          out += ": ";
        }
        out += members_[i].second.Dump();
      }
      out += object ? '}' : ']';
      return out;
    }
  }
  return out;
}

void PrintMessages(const common::Messages& messages, const std::string& prefix) {
  for (const common::Message& m : messages) {
    // "信息：" ends in a colon of its own.
    std::string title = m.Caption();
    // The full-width colon is three bytes in UTF-8, and they are cut from the end so that ": " can
    // follow.
    if (title.ends_with("：")) title.resize(title.size() - std::string_view("：").size());
    std::fprintf(stderr, "%s%s: %s\n", prefix.c_str(), Visible(title).c_str(),
                 Visible(m.text).c_str());
  }
}

void PushMessages(Json& array, const common::Messages& messages, const sources::SourceId& source) {
  for (const common::Message& m : messages) {
    Json entry = Json::Object();
    // The source is added only when one is given, so MessagesJson entries have no "source" member.
    if (!source.IsNone()) entry.Add("source", SourceJson(source));
    array.Push(
        entry.Add("text", m.text).Add("title", m.Caption()).Add("icon", common::IconName(m.icon)));
  }
}

// A rule source is written as its key string, a numbered one as its number.
Json SourceJson(const sources::SourceId& source) {
  return source.IsRule() ? Json(source.key) : Json(source.number);
}

Json MessagesJson(const common::Messages& messages) {
  Json array = Json::Array();
  PushMessages(array, messages);
  return array;
}

// One document per line, flushed so that a reader of the pipe gets it at once.
void PrintJson(const Json& value) {
  const std::string text = value.Dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Does not flush: the callers flush once after their last line.
void PrintLine(std::string_view line) {
  const std::string shown = Visible(line);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintFields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t c = 0; c < fields.size(); ++c) line += (c ? "\t" : "") + Visible(fields[c]);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// `numbers` lists the column indices written as JSON integers; with {0}, a first cell "3" becomes
// 3. std::stoll throws when such a cell does not start with a number. Any `more` pairs follow
// "rows" and "messages" in the object.
void PrintRowsAndMessages(bool json, const std::vector<std::vector<std::string>>& rows,
                          const common::Messages& messages, const std::vector<std::size_t>& numbers,
                          const std::vector<std::pair<std::string, Json>>& more) {
  if (json) {
    Json array = Json::Array();
    for (const std::vector<std::string>& row : rows) {
      Json entry = Json::Array();
      for (std::size_t c = 0; c < row.size(); ++c) {
        const bool number = std::find(numbers.begin(), numbers.end(), c) != numbers.end();
        entry.Push(number ? Json(std::stoll(row[c])) : Json(row[c]));
      }
      array.Push(std::move(entry));
    }
    Json object = Json::Object().Add("rows", array).Add("messages", MessagesJson(messages));
    for (const auto& [key, value] : more) object.Add(key, value);
    PrintJson(object);
    return;
  }
  for (const std::vector<std::string>& row : rows) PrintFields(row);
  // stdout is flushed before the messages go to stderr, so on a shared terminal the rows come
  // first.
  std::fflush(stdout);
  PrintMessages(messages);
}

}  // namespace cli
