#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace cli {
namespace {

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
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
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

Json& Json::Add(std::string key, Json value) {
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Json& Json::Push(Json value) {
  members_.emplace_back(std::string(), std::move(value));
  return *this;
}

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
    if (title.ends_with("：")) title.resize(title.size() - std::string_view("：").size());
    std::fprintf(stderr, "%s%s: %s\n", prefix.c_str(), title.c_str(), m.text.c_str());
  }
}

void PushMessages(Json& array, const common::Messages& messages, const sources::SourceId& source) {
  for (const common::Message& m : messages) {
    Json entry = Json::Object();
    if (!source.IsNone()) entry.Add("source", SourceJson(source));
    array.Push(
        entry.Add("text", m.text).Add("title", m.Caption()).Add("icon", common::IconName(m.icon)));
  }
}

Json SourceJson(const sources::SourceId& source) {
  return source.IsRule() ? Json(source.key) : Json(source.number);
}

Json MessagesJson(const common::Messages& messages) {
  Json array = Json::Array();
  PushMessages(array, messages);
  return array;
}

void PrintJson(const Json& value) {
  const std::string text = value.Dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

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
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) line += (c ? "\t" : "") + row[c];
    PrintLine(line);
  }
  std::fflush(stdout);
  PrintMessages(messages);
}

}  // namespace cli
