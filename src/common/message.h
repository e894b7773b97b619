#pragma once
// A message the program shows the user. The core returns these as values;
// the windows show them and tovi-cli prints them.

#include <string>
#include <vector>

namespace common {

enum class MessageIcon { kError, kInformation, kStop, kQuestion };

// The caption of a message that has no title of its own.
inline constexpr const char* kDefaultCaption = "信息：";
// The title most messages carry.
inline constexpr const char* kSystemTitle = "系统提示";

struct Message {
  std::string text;
  std::string title;  // empty: shown with kDefaultCaption
  MessageIcon icon = MessageIcon::kError;

  // What the user sees as the title.
  std::string Caption() const { return title.empty() ? kDefaultCaption : title; }
  bool operator==(const Message&) const = default;
};

using Messages = std::vector<Message>;

inline const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError:
      return "error";
    case MessageIcon::kInformation:
      return "information";
    case MessageIcon::kStop:
      return "stop";
    case MessageIcon::kQuestion:
      return "question";
  }
  return "error";
}

}  // namespace common
