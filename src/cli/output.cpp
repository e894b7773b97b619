#include "cli/output.h"

#include <QJsonDocument>

#include <cstdio>

namespace cli {

void PrintMessages(const common::Messages& messages) {
  for (const common::Message& m : messages) {
    std::fprintf(stderr, "%s: %s\n", m.Caption().c_str(), m.text.c_str());
  }
}

QJsonArray MessagesJson(const common::Messages& messages) {
  QJsonArray array;
  for (const common::Message& m : messages) {
    array.append(QJsonObject{{"text", Q(m.text)},
                             {"title", Q(m.Caption())},
                             {"icon", QString::fromLatin1(common::IconName(m.icon))}});
  }
  return array;
}

void PrintJson(const QJsonObject& object) {
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace cli
