#pragma once
// Runs the real tovi-cli (TOVI_CLI_PATH) as scripts do, and waits for it.

#include <QProcess>
#include <QStringList>
#include <string>

namespace testsupport {

struct RunResult {
  int exitCode = -1;
  bool finished = false;  // false: killed after the time allowed
  std::string out, err;
};

inline RunResult RunCli(const QStringList& args, int timeoutMs = 60000) {
  QProcess process;
  process.start(TOVI_CLI_PATH, args);
  RunResult result;
  result.finished = process.waitForFinished(timeoutMs);
  if (!result.finished) {
    process.kill();
    process.waitForFinished();
  }
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

}  // namespace testsupport
