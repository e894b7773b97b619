// Hostile answers through the real adapters: whatever a site sends, each
// adapter returns (with what it makes of an empty page, or of a failed
// fetch), its text is valid UTF-8, and the next normal call works. The
// bounds are small here so that slow answers end quickly; the hostile
// benchmark runs the same cases with the program's own bounds.

#include "support/hostile_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_helpers.h"
#include "support/time_bounds.h"
#include "web/gzip.h"

namespace testsupport {

// gtest names a failing row by this rather than by its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

namespace {

using namespace std::chrono_literals;

// Small size bounds and no time bound of note: a page takes as long as the
// machine needs, and an answer too large ends by its size.
web::NetworkSettings SizeBounds() {
  web::NetworkSettings settings = TestNetwork();
  settings.maxBodyBytes = 1 << 20;
  settings.maxHeaderBytes = 16 << 10;
  return settings;
}

// Answers that never end by their size (a trickle, a stall) end by the time
// bound; it is short, but far longer than the normal page took just now.
bool EndsByTime(Hostility hostility) {
  return hostility == Hostility::kTrickle || hostility == Hostility::kStall;
}
web::NetworkSettings TimeBounds(std::chrono::milliseconds normalTook) {
  web::NetworkSettings settings = SizeBounds();
  settings.totalTimeoutMs = Generous(normalTook, 500ms).count();
  return settings;
}

// Built pages as large as the body bound lets through.
const HostileSizes kSizes{.pageBytes = 1 << 20, .hugeBytes = 50 << 20};

void Check(const HostileCase& c) {
  HostileSite site(c.source);
  const AdapterClient client(c.source, site.Host(), SizeBounds());
  site.ServeNormal(c.kind);
  AdapterResult normal;
  const std::chrono::milliseconds normalTook = SlowestOf(1, [&] { normal = client.Run(c.kind); });
  ASSERT_GT(normal.items, 0u) << "the normal page reads as nothing";
  site.ServeEmpty(c.kind);
  const AdapterResult empty = client.Run(c.kind);

  // A client of its own, as a fresh one took the normal page.
  const AdapterClient bounded(c.source, site.Host(),
                              EndsByTime(c.hostility) ? TimeBounds(normalTook) : SizeBounds());
  site.ServeHostile(c.kind, c.hostility, kSizes);
  const AdapterResult hostile = bounded.Run(c.kind);
  EXPECT_TRUE(hostile.validUtf8);
  switch (c.hostility) {
    case Hostility::kInvalidBytes:
      // The bad bytes become replacement characters inside the texts; the
      // rows and fields around them are all still there.
      EXPECT_EQ(hostile.items, normal.items);
      EXPECT_EQ(hostile.answered, normal.answered);
      break;
    case Hostility::kGzipBomb:
      if (c.kind == PageKind::kCover) {
        EXPECT_EQ(hostile.items, web::kGzipOutputCap);  // unpacked up to the cap, no further
        break;
      }
      [[fallthrough]];
    default:
      EXPECT_EQ(hostile.lines, empty.lines);
      // Only a complete answer counts as a chapter's text.
      if (c.kind == PageKind::kChapterText) {
        EXPECT_EQ(hostile.answered, c.hostility == Hostility::kBacktracking);
      }
  }

  site.ServeNormal(c.kind);
  EXPECT_EQ(bounded.Run(c.kind).lines, normal.lines) << "the adapter does not work afterwards";
}

class HostilePageTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePageTest, ReturnsAndKeepsWorking) {
  Check(GetParam());
}

// The backtracking pages of sources 5, 9 and 10 once took hours: the
// matcher's step limit holds for one starting point, and a line has
// thousands. A whole match has a time limit now.
INSTANTIATE_TEST_SUITE_P(, HostilePageTest, ::testing::ValuesIn(HostileCases()), RowName());

}  // namespace
}  // namespace testsupport
