#pragma once
// The offline demo's routes (tests/fixtures/demo_routes.tsv) of one site,
// served on a loopback site as tovi-demo-sites serves them.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/loopback_site.h"
#include "support/test_helpers.h"
#include "text/text_ops.h"

namespace testsupport {

// The routes of `key` ("demo-gbk", say), served on `site`: full links to
// "KEY.invalid" point at the site.
inline void ServeDemoRoutes(LoopbackSite& site, const std::string& key) {
  std::ifstream table(std::string(TOVI_FIXTURE_DIR) + "/demo_routes.tsv");
  ASSERT_TRUE(table);
  int served = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.starts_with('#')) continue;
    const std::vector<std::string> fields = text::Split(line, "\t");
    if (fields.size() < 3 || fields[0] != key) continue;
    const bool image = fields[2].ends_with(".jpg");
    std::string body = ReadFixture(fields[2]);
    if (!image) body = text::ReplaceAll(body, key + ".invalid", site.Host());
    site.Serve(fields[1], std::move(body), image ? "image/jpeg" : "text/html");
    ++served;
  }
  ASSERT_GT(served, 0) << key;
}

}  // namespace testsupport
