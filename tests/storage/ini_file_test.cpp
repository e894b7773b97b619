/*
 * Checks INI settings storage at two levels: WriteIniValue and ReadIniValue on files in a per-test
 * temporary folder, and IniDocument's parsing, lookup and editing in memory. The file tests
 * compare exact bytes on disk. That pins the encoding chosen from the IniFormat and the file's own
 * bytes, the line breaks kept per line, and where new sections and keys land. The document tests
 * pin the reading rules and check that batch writes match single ones, that a value cannot break
 * into new lines, and that a path that cannot be read is left as it is.
 */
#include "storage/ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "storage/file_io.h"
#include "text/charset.h"

namespace storage {
namespace {

// Each test gets its own QTemporaryDir, removed with the fixture, so a file written by one test is
// never seen by another.
class IniFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) { return dir_.filePath(name).toStdString(); }
  QTemporaryDir dir_;
};

TEST_F(IniFileTest, WritesGbkAndReadsBack) {
  const std::string path = PathOf("data.ini");
  ASSERT_TRUE(WriteIniValue(path, kGb18030Ini, "设置", "当前皮肤", "3"));
  ASSERT_TRUE(WriteIniValue(path, kGb18030Ini, "设置", "路径", "/tmp/书"));
  ASSERT_TRUE(WriteIniValue(path, kGb18030Ini, "其他", "键", "值"));
  // Setting 当前皮肤 a second time is expected to replace its line, not add one, so the bytes below
  // hold a single line for it, with 5.
  ASSERT_TRUE(WriteIniValue(path, kGb18030Ini, "设置", "当前皮肤", "5"));
  // GB18030 bytes on disk, CRLF lines, sections made on demand, keys updated in place.
  EXPECT_EQ(*ReadFileBytes(path),
            "[\xC9\xE8\xD6\xC3]\r\n\xB5\xB1\xC7\xB0\xC6\xA4\xB7\xF4=5\r\n"
            "\xC2\xB7\xBE\xB6=/tmp/\xCA\xE9\r\n[\xC6\xE4\xCB\xFB]\r\n\xBC\xFC=\xD6\xB5\r\n");
  EXPECT_EQ(ReadIniValue(path, kGb18030Ini, "设置", "路径"), "/tmp/书");
  // A missing key, a missing section and a missing file all read as an empty string rather than
  // failing.
  EXPECT_EQ(ReadIniValue(path, kGb18030Ini, "设置", "没有"), "");
  EXPECT_EQ(ReadIniValue(path, kGb18030Ini, "没有", "路径"), "");
  EXPECT_EQ(ReadIniValue(PathOf("missing.ini"), kGb18030Ini, "a", "b"), "");
}

// Each caller's format says which encodings its file may be in; a file is
// written back in the one it was read in, its line breaks kept.
TEST_F(IniFileTest, EncodingFollowsTheFormatAndTheFile) {
  // Going by the cases below, this format writes a new file in UTF-8 but keeps a GB18030 file as
  // GB18030, while kGb18030Ini reads even valid UTF-8 bytes as GB18030.
  const IniFormat userFile{true, IniEncoding::kUtf8};
  // "\xC2\xB7" is "路" in GB18030 and "·" in UTF-8.
  const std::string both = "[s]\r\nx=\xC2\xB7\r\n";
  struct Case {
    const char* name;
    IniFormat format;
    std::optional<std::string> before;  // the file's bytes; none: no file
    std::string x;                      // what key x reads as
    std::string after;                  // the file's bytes once k=中 is set in [s]
  } cases[] = {
      {"no user file: UTF-8", userFile, std::nullopt, "", "[s]\r\nk=中\r\n"},
      {"no index file: GB18030", kGb18030Ini, std::nullopt, "", text::ToGbk("[s]\r\nk=中\r\n")},
      {"ASCII user file: UTF-8, its line breaks kept", userFile, "[s]\nx=1\n", "1",
       "[s]\nx=1\nk=中\n"},
      {"ASCII index file: GB18030", kGb18030Ini, "[s]\nx=1\n", "1",
       text::ToGbk("[s]\nx=1\nk=中\n")},
      {"valid UTF-8 in a user file: UTF-8", userFile, both, "·", both + "k=中\r\n"},
      {"the same bytes in an index file: GB18030", kGb18030Ini, both, "路",
       both + text::ToGbk("k=中") + "\r\n"},
      // Lines left alone keep their bytes, even those that did not decode.
      {"UTF-8 with a stray byte: UTF-8 still", userFile, "[s]\r\nx=中文\xE9\r\n",
       "中文\xEF\xBF\xBD", "[s]\r\nx=中文\xE9\r\nk=中\r\n"},
      {"GB18030 with a stray byte: GB18030 still", userFile,
       text::ToGbk("[s]\r\nx=中文") + "\xFF\r\n", "中文\xEF\xBF\xBD",
       text::ToGbk("[s]\r\nx=中文") + "\xFF\r\n" + text::ToGbk("k=中\r\n")},
      {"a byte-order mark before broken UTF-8: UTF-8 still", userFile,
       "\xEF\xBB\xBF[s]\r\nx=\xFF\r\n", "\xEF\xBF\xBD",
       "\xEF\xBB\xBF[s]\r\nx=\xFF\r\nk=中\r\n"},
      {"mixed line breaks and blanks: each line as it was", userFile,
       "; note \xFF\n[s]\r\nx = 1 \t\n\n[t]\ny=2\r\n", "1",
       "; note \xFF\n[s]\r\nx = 1 \t\nk=中\n\n[t]\ny=2\r\n"},
      {"a last line without a break", userFile, "[s]\r\nx=1", "1", "[s]\r\nx=1\r\nk=中\r\n"},
      {"the changed line itself is written anew", userFile, "[s]\r\nk=\xFF\r\nx=2\r\n", "2",
       "[s]\r\nk=中\r\nx=2\r\n"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("case.ini");
    // Removing the file first keeps one case's file from deciding the next case's encoding; the
    // cases with no bytes start from a missing file.
    QFile::remove(QString::fromStdString(path));
    if (c.before) {
      ASSERT_TRUE(WriteFileAtomically(path, *c.before));
    }
    EXPECT_EQ(ReadIniValue(path, c.format, "s", "x"), c.x);
    ASSERT_TRUE(WriteIniValue(path, c.format, "s", "k", "中"));
    EXPECT_EQ(ReadFileBytes(path), c.after);
  }
}

TEST_F(IniFileTest, PrivateProfileReadingRules) {
  IniDocument doc = IniDocument::Parse(
      "; comment\n[Main]\n  Key = spaced value \t\nname=a=b\n[main2]\nkey=other\n");
  // Section Main matches main, the blanks around the key and the value's trailing space and tab
  // are trimmed, and main2 stays its own section rather than matching as a prefix.
  EXPECT_EQ(doc.Value("main", "key"), "spaced value");  // names without case, trimmed
  EXPECT_EQ(doc.Value("MAIN", "NAME"), "a=b");          // "=" inside a value survives
  EXPECT_EQ(doc.Value("main2", "key"), "other");
  // The cap counts bytes: 6 keeps "spaced", and for 中文 (six bytes in UTF-8) a cap of 4 would end
  // inside 文, so only 中 is returned.
  EXPECT_EQ(doc.Value("main", "key", 6), "spaced");                         // read cap
  EXPECT_EQ(IniDocument::Parse("[s]\nk=中文\n").Value("s", "k", 4), "中");  // cut on a character
}

TEST_F(IniFileTest, NeverWritesALineBreakIntoAValue) {
  const std::string path = PathOf("x.ini");
  ASSERT_TRUE(WriteIniValue(path, kGb18030Ini, "s", "k", "line1\r\n[evil]\nk=2"));
  // Each CR and LF becomes a space, so \r\n gives the two spaces after line1, and [evil] never
  // starts a section of its own.
  EXPECT_EQ(ReadIniValue(path, kGb18030Ini, "s", "k"), "line1  [evil] k=2");
  EXPECT_EQ(ReadIniValue(path, kGb18030Ini, "evil", "k"), "");
}

TEST_F(IniFileTest, KeysAddedAtTheEndOfTheirSection) {
  IniDocument doc = IniDocument::Parse("[a]\nx=1\n\n[b]\ny=2\n");
  // z goes after x=1 and before the blank line that ends [a]; Text writes every line with CRLF
  // even though the input used LF.
  doc.SetValue("a", "z", "3");
  EXPECT_EQ(doc.Text(), "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n");
}

TEST_F(IniFileTest, BatchWritesAndReadsMatchKeyByKey) {
  const std::string start = "[a]\nx=1\nK=old\n\n[b]\ny=2\n";
  // k must update K=old because keys match without case, Z updates the z set just before it, and v
  // holds a line break.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"k", "new"}, {"z", "3"}, {"w", "4"}, {"Z", "5"}, {"v", "a\nb"}};
  // Covers a section that already has keys, the last section, and one that does not exist yet.
  for (const char* section : {"a", "b", "c"}) {
    IniDocument oneByOne = IniDocument::Parse(start);
    for (const auto& [key, value] : values) oneByOne.SetValue(section, key, value);
    IniDocument batch = IniDocument::Parse(start);
    batch.SetValues(section, values);
    EXPECT_EQ(batch.Text(), oneByOne.Text()) << section;
    const auto read = batch.SectionValues(section);
    for (const char* key : {"k", "z", "w", "v", "x"}) {
      const auto it = read.find(key);
      EXPECT_EQ(it == read.end() ? "" : it->second, batch.Value(section, key)) << key;
    }
  }
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverReplaced) {
  // A folder in the file's place cannot be read, even by root.
  const std::string path = PathOf("folder.ini");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
  // The write must fail because the existing path cannot be read, and the folder must still be
  // there afterwards rather than replaced by a new file.
  EXPECT_FALSE(WriteIniValue(path, kGb18030Ini, "s", "k", "v"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isDir());
}

}  // namespace
}  // namespace storage
