// Book, author and chapter names as a careless site or user gives them
// ("/", "..", "\", control characters, reserved device names, 300 bytes),
// through a whole `tovi-cli download`: every file stays in the download
// folder with a valid name of at most 255 bytes, and the book holds every
// chapter.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "download/file_names.h"
#include "storage/file_io.h"
#include "support/cli_book.h"
#include "support/epub_files.h"
#include "support/test_helpers.h"
#include "text/charset.h"
#include "text/utf8.h"

namespace {

using testsupport::CliBook;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Chapter names from the site, each a line of source 1's chapter list.
const std::vector<std::string> kChapterNames = {
    "../../逃出",
    "a/b\\c",
    "..",
    ".",
    "CON",
    "NUL.txt",
    "COM1",
    "lpt1",
    "控制\x01\x02\x1f\x7f字\t符",
    "<>:\"|?*",
    "结尾的点. . .",
    "",
    Repeat("n", 300),
    Repeat("章", 100),               // 300 bytes, three to a character
    Repeat("\xF0\x9D\x84\x9E", 75),  // 300 bytes, four to a character
    "【3】已有编号",
};

std::string ChapterText(std::size_t k) {
  return "第" + std::to_string(k) + "章的正文\r\n第二行";
}

// The book on source 1's site: its chapter list and one page per chapter.
std::vector<testsupport::CliChapter> BookChapters() {
  std::vector<testsupport::CliChapter> chapters;
  for (std::size_t k = 1; k <= kChapterNames.size(); ++k) {
    chapters.push_back({kChapterNames[k - 1], ChapterText(k)});
  }
  return chapters;
}

struct NameCase {
  const char* name;
  std::string book;
  std::string author;
};
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

testsupport::CliRun Download(CliBook& book, const NameCase& c, const QString& folder, bool merge,
                             const QStringList& more = {}) {
  // A settings file of the tests' own: the shelf beside it is theirs too.
  static const QTemporaryDir settings;
  return testsupport::RunCliDownload(book, c.book, c.author, folder.toStdString(),
                                     settings.filePath("data.ini").toStdString(),
                                     QStringList{merge ? "--merge" : "--no-merge"} + more);
}

// Every file under `root`: a path relative to it.
std::vector<std::string> FilesUnder(const QString& root) {
  std::vector<std::string> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files.push_back(QDir(root).relativeFilePath(it.next()).toStdString());
  return files;
}

// A name the platforms all take: valid UTF-8, at most 255 bytes, no
// separator, no control character, not "." or "..".
void ExpectValidName(const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(text::IsValidUtf8(name));
  EXPECT_LE(name.size(), 255u);
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  for (unsigned char c : name) {
    EXPECT_FALSE(c < 0x20 || c == 0x7F || c == '/' || c == '\\') << int(c);
  }
}

// Blanks at the ends of a name are dropped, as the chapter index keeps it.
std::string AsIndexed(std::string name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
  return name;
}

class DownloadNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNamesTest, EveryFileStaysInTheFolderWithAValidName) {
  const NameCase& c = GetParam();
  CliBook book(BookChapters());
  // Deep enough that "../../x" from the download folder would still land
  // inside the temporary folder, where it is seen.
  QTemporaryDir root;
  const QString folder = root.filePath("a/b/c/下载");

  const testsupport::CliRun kept = Download(book, c, folder, false);
  ASSERT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.json["chapters"].toInt(), static_cast<int>(kChapterNames.size()));
  EXPECT_TRUE(kept.json["failed"].toArray().isEmpty());
  std::vector<std::string> files = FilesUnder(root.path());
  EXPECT_EQ(files.size(), kChapterNames.size() + 1);  // the chapters and the index
  for (const std::string& file : files) {
    ASSERT_TRUE(file.starts_with("a/b/c/下载/")) << file;
    ExpectValidName(file.substr(std::string("a/b/c/下载/").size()));
  }

  const testsupport::CliRun merged = Download(book, c, folder, true);
  ASSERT_EQ(merged.exitCode, 0);
  const std::string bookPath = merged.json["book"].toString().toStdString();
  ASSERT_EQ(QFileInfo(Q(bookPath)).absolutePath(), folder) << bookPath;
  files = FilesUnder(root.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(root.filePath(Q(files[0])).toStdString(), bookPath);
  ExpectValidName(QFileInfo(Q(bookPath)).fileName().toStdString());

  std::string expected;
  for (std::size_t k = 1; k <= kChapterNames.size(); ++k) {
    expected += AsIndexed(kChapterNames[k - 1]) + "\r\n" + ChapterText(k) + "\r\n\r\n";
  }
  EXPECT_EQ(storage::ReadFileBytes(bookPath).value_or(""), text::ToGbk(expected));
}

INSTANTIATE_TEST_SUITE_P(
    , DownloadNamesTest,
    ::testing::Values(NameCase{"Traversal", "../../上层", "../作者"},
                      NameCase{"Separators", "a/b\\c", "d:e"}, NameCase{"OnlyDots", "..", "."},
                      NameCase{"ReservedDeviceNames", "CON", "NUL"},
                      NameCase{"ControlCharacters", "\x01书\x7f名", "作\x1f者\x1b"},
                      NameCase{"ThreeHundredBytes", Repeat("书", 100), Repeat("a", 300)}),
    testsupport::RowName());

// The same book as an EPUB: the text book's chapters under the text book's
// names, less what XML cannot hold (control characters; a tab is a space),
// and a name for the chapter that has none. EPUBCheck finds nothing wrong.
TEST(DownloadNamesEpub, ChaptersAsInTheTextBookAndEpubcheckFindsNoError) {
  CliBook book(BookChapters());
  QTemporaryDir root;
  const testsupport::CliRun merged = Download(book, {"Epub", "<书> & \"名\"", "作\x01者"},
                                              root.path(), true, {"--format", "epub"});
  ASSERT_EQ(merged.exitCode, 0);
  const std::string bookPath = merged.json["book"].toString().toStdString();
  ASSERT_TRUE(bookPath.ends_with(".epub")) << bookPath;
  std::vector<std::string> expected;
  for (const std::string& name : kChapterNames) expected.push_back(AsIndexed(name));
  expected[8] = "控制字 符";
  expected[11] = "第12章";
  EXPECT_EQ(testsupport::EpubContents(bookPath), expected);

  const testsupport::EpubcheckVerdict verdict = testsupport::RunEpubcheck(bookPath);
  if (!verdict.ran) GTEST_SKIP() << "EPUBCheck is not installed (Debian package epubcheck)";
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

// Windows takes CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, alone or
// before an extension and whatever blanks follow them, for devices. The
// names made here do not avoid them yet: a book "CON" by an author left
// empty is written to "CON.txt", "NUL" by ".x" to "NUL  .x.txt". Chapter
// files are safe behind their "【k】".
bool IsReservedOnWindows(std::string name) {
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
  return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
         name[3] >= '1' && name[3] <= '9';
}

TEST(FileNames, ReservedWindowsNamesAreAvoided) {
  const std::pair<std::string, std::string> books[] = {
      {"CON", ""}, {"nul", ".x"}, {"COM1", ""}, {"Lpt9 ", ""}, {"AUX", " "}};
  for (const auto& [name, author] : books) {
    for (const char* extension : {".txt", ".ini"}) {
      const std::string path = download::BookFilePath("d", name, author, extension);
      EXPECT_FALSE(IsReservedOnWindows(path.substr(2))) << path;
    }
  }
  EXPECT_FALSE(IsReservedOnWindows(download::SafeNameComponent("PRN")));
  EXPECT_FALSE(IsReservedOnWindows(download::ChapterFilePath("d", 1, "CON").substr(2)));
}

}  // namespace
