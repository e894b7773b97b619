#pragma once
// Which site a book comes from: one of the ten built-in sources, by number,
// or a rule source, by its key.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sources {

// A built-in source's number (1 to 10) or a rule source's key.
struct SourceId {
  int number = 0;
  std::string key;

  SourceId() = default;
  SourceId(int builtIn) : number(builtIn) {}  // NOLINT: a number is a source
  static SourceId Rule(std::string ruleKey) {
    SourceId id;
    id.key = std::move(ruleKey);
    return id;
  }
  bool IsRule() const { return !key.empty(); }
  bool IsNone() const { return number == 0 && key.empty(); }
  // "3" or "moon": as tovi-cli, data.ini and the book index write it.
  std::string Text() const { return IsRule() ? key : std::to_string(number); }
  bool operator==(const SourceId&) const = default;
};

// "1" to "10", or what may be a rule key; std::nullopt for anything else.
// Whether a rule source of that key was loaded is for FindRule to say.
std::optional<SourceId> ParseSourceId(std::string_view text);

}  // namespace sources
