#pragma once
// Writing results: plain text for people, JSON for scripts. All UTF-8.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/message.h"
#include "sources/source_id.h"

namespace cli {

// A JSON value whose objects keep their keys in the order they were added,
// so the output reads as documented.
class Json {
 public:
  Json() : kind_(Kind::kNull) {}
  Json(const char* text) : kind_(Kind::kString), text_(text) {}
  Json(std::string text) : kind_(Kind::kString), text_(std::move(text)) {}
  Json(long long number) : kind_(Kind::kNumber), text_(std::to_string(number)) {}
  Json(int number) : Json(static_cast<long long>(number)) {}
  Json(bool value) : kind_(Kind::kBool), text_(value ? "true" : "false") {}

  static Json Object() { return Json(Kind::kObject); }
  static Json Array() { return Json(Kind::kArray); }

  // Adds a member to an object, or an element to an array; returns *this.
  Json& Add(std::string key, Json value);
  Json& Push(Json value);

  std::string Dump() const;

 private:
  enum class Kind { kNull, kString, kNumber, kBool, kObject, kArray };
  explicit Json(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::vector<std::pair<std::string, Json>> members_;
};

// `text` for a line of plain output: every control character and every
// byte that is not UTF-8 made visible, so that what a site or a file names
// neither drives the terminal nor breaks its record into two lines. A
// backslash is written "\\", TAB "\t", line feed "\n", carriage return "\r";
// other C0 controls, DEL and bytes that are not UTF-8 "\xHH" (two lower-case
// hex digits); C1 controls "\u0080" to "\u009f".
std::string Visible(std::string_view text);

// Messages on stderr, one "title: text" line each (Visible), `prefix`
// before each.
void PrintMessages(const common::Messages& messages, const std::string& prefix = {});
// [{"text": ..., "title": ..., "icon": ...}, ...]
Json MessagesJson(const common::Messages& messages);
// A source as JSON: its number, or a rule source's key as a string.
Json SourceJson(const sources::SourceId& source);
// Adds {"text": ..., "title": ..., "icon": ...} to `array` for each message,
// with "source" first when `source` is given.
void PushMessages(Json& array, const common::Messages& messages,
                  const sources::SourceId& source = {});
// One JSON document and a line break on stdout.
void PrintJson(const Json& value);
// One line on stdout: `line` made Visible, then a line break.
void PrintLine(std::string_view line);
// One record on stdout: each field made Visible, TABs between.
void PrintFields(const std::vector<std::string>& fields);

// The usual result of a command: rows and messages. With `json`
// {"rows": [...], "messages": [...]} and then the members of `more`, the
// columns in `numbers` as JSON numbers; otherwise each row a record on
// stdout (PrintFields), then the messages on stderr.
void PrintRowsAndMessages(bool json, const std::vector<std::vector<std::string>>& rows,
                          const common::Messages& messages, const std::vector<std::size_t>& numbers,
                          const std::vector<std::pair<std::string, Json>>& more = {});

}  // namespace cli
