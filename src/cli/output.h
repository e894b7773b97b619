#pragma once
// Writing results: plain text for people, JSON for scripts. All UTF-8.

#include <QJsonArray>
#include <QJsonObject>

#include <string>

#include "common/message.h"

namespace cli {

// Messages on stderr, one "title: text" line each.
void PrintMessages(const common::Messages& messages);
QJsonArray MessagesJson(const common::Messages& messages);
// One JSON document and a line break on stdout.
void PrintJson(const QJsonObject& object);
void PrintLine(const std::string& line);

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace cli
