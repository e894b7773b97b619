#pragma once
// Small helpers every test shares: fixture files, fetchers that trust the
// test authority, messages and header blocks as lines, so a failing
// comparison shows the whole of each, and names for the rows of
// parameterised tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/message.h"
#include "support/loopback_site.h"
#include "text/text_ops.h"
#include "web/network_settings.h"

namespace testsupport {

// The bytes of tests/fixtures/`path` ("search/source1_results.html").
inline std::string ReadFixture(const std::string& path) {
  std::ifstream in(std::string(TOVI_FIXTURE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Network settings that trust the loopback sites' test authority.
inline web::NetworkSettings TestNetwork() {
  return {.extraCaFile = GetTestCertificates().caFile};
}

// "text|title|icon" per message.
inline std::vector<std::string> MessageLines(const common::Messages& messages) {
  std::vector<std::string> lines;
  for (const common::Message& m : messages) {
    lines.push_back(m.text + "|" + m.title + "|" + common::IconName(m.icon));
  }
  return lines;
}

// The lines of a request head, without the empty ones at its end.
inline std::vector<std::string> HeadLines(const std::string& head) {
  std::vector<std::string> lines = text::Split(head, "\r\n");
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Names each row of a parameterised test after its case's `name`, which
// gtest wants of letters, digits and underscores only.
struct RowName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace testsupport
