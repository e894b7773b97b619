/*
 * Exercises the EPUB writer in two ways: WriteEpub on a whole EpubBook, and EpubWriter fed chapter
 * by chapter through AddChapter and finished with Commit. Every book is written into the fixture's
 * temporary folder and then reopened as a zip through testsupport helpers. The tests check the
 * entry order and the stored mimetype, the package metadata, the navigation and NCX, and the
 * chapter XHTML. They also check which bytes become a cover, how the identifier is derived, and
 * what reaches the XML from hostile names. Other tests check that the target file changes only on
 * a successful Commit and that no other file is left in the folder.
 */
#include "download/epub_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/file_io.h"
#include "support/epub_files.h"

namespace download {
namespace {

// These are valid one-pixel images from the test support. They serve as covers that decode.
const std::string& kPng = testsupport::kOnePixelPng;
const std::string& kOnePixelGif = testsupport::kOnePixelGif;

using testsupport::ReadZip;
using testsupport::ReadZipByName;
using testsupport::XmlValues;
using testsupport::ZipEntry;

class EpubWriterTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  // The listing includes hidden files, so a dot-named temporary file left behind would make the
  // folder checks fail.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden)) {
      names.push_back(name.toStdString());
    }
    return names;
  }

  QTemporaryDir dir_;
};

// The three texts use CRLF with blank lines, bare LF, and a single line. The first chapter's
// paragraphs also start with full-width spaces, which the first test expects to be trimmed.
EpubBook DemoBook() {
  EpubBook book;
  book.details = {"星河", "南山客", "https://books.example.org/book/42/", kPng};
  book.chapters = {{"第一章 启程", "　　天色微明。\r\n\r\n　　他推开了门。\r\n"},
                   {"第二章 山路", "山路很长\n风很大"},
                   {"第三章 归来", "终于到了。"}};
  return book;
}

TEST_F(EpubWriterTest, LaysOutAnEpubWithChaptersInTheirOrder) {
  const std::string path = PathOf("星河  南山客.epub");
  std::string error;
  ASSERT_TRUE(WriteEpub(path, DemoBook(), &error)) << error;

  // Readers find the mimetype at a fixed place: the first local header,
  // stored, no extra field, its bytes right after the name.
  const std::string raw = *storage::ReadFileBytes(path);
  // The minimum size is 58 bytes: a 30-byte fixed local header, the 8-byte name "mimetype", and
  // the 20 bytes of "application/epub+zip".
  ASSERT_GT(raw.size(), 58u);
  EXPECT_EQ(raw.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(raw.substr(8, 2), std::string("\0\0", 2)) << "compression method";
  // The name length is 8, little-endian, and the extra-field length is 0. That is what puts the
  // content immediately after the name at offset 38.
  EXPECT_EQ(raw.substr(26, 4), std::string("\x08\0\0\0", 4)) << "name and extra lengths";
  EXPECT_EQ(raw.substr(30, 28), "mimetypeapplication/epub+zip");

  const std::vector<ZipEntry> entries = ReadZip(path);
  std::vector<std::string> names;
  for (const ZipEntry& entry : entries) names.push_back(entry.name);
  // Chapter files are numbered from 1 in five digits, in the order of `book.chapters`. They follow
  // the container, the package, the navigation, the style and the cover entries.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "mimetype", "META-INF/container.xml", "EPUB/package.opf", "EPUB/nav.xhtml",
                "EPUB/toc.ncx", "EPUB/style.css", "EPUB/images/cover.png", "EPUB/cover.xhtml",
                "EPUB/text/c00001.xhtml", "EPUB/text/c00002.xhtml", "EPUB/text/c00003.xhtml"}));
  // Only mimetype must be stored. The chapter entries are deflated.
  EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
  EXPECT_EQ(entries.back().method, ZIP_CM_DEFLATE);

  std::map<std::string, std::string> files = ReadZipByName(path);
  EXPECT_EQ(XmlValues(files["META-INF/container.xml"], "rootfile", "full-path"),
            std::vector<std::string>{"EPUB/package.opf"});
  const std::string& opf = files["EPUB/package.opf"];
  EXPECT_EQ(XmlValues(opf, "title"), std::vector<std::string>{"星河"});
  EXPECT_EQ(XmlValues(opf, "creator"), std::vector<std::string>{"南山客"});
  EXPECT_EQ(XmlValues(opf, "language"), std::vector<std::string>{"zh"});
  EXPECT_EQ(XmlValues(opf, "source"),
            std::vector<std::string>{"https://books.example.org/book/42/"});
  // The RFC 4122 name-based UUID of the link in the URL namespace.
  EXPECT_EQ(XmlValues(opf, "identifier"),
            std::vector<std::string>{"urn:uuid:89c3409c-0fdd-5bc0-bf05-92f6c16bd096"});
  // The spine puts the cover page first, then the chapters as c1..c3.
  EXPECT_EQ(XmlValues(opf, "itemref", "idref"),
            (std::vector<std::string>{"cover", "c1", "c2", "c3"}));
  // The three lists are paired by position to map each item's id to its href and properties. This
  // relies on XmlValues giving one value per item element.
  const std::vector<std::string> ids = XmlValues(opf, "item", "id");
  const std::vector<std::string> hrefs = XmlValues(opf, "item", "href");
  const std::vector<std::string> properties = XmlValues(opf, "item", "properties");
  std::map<std::string, std::string> hrefOf, propertiesOf;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    hrefOf[ids[i]] = hrefs[i];
    propertiesOf[ids[i]] = properties[i];
  }
  EXPECT_EQ(hrefOf["c2"], "text/c00002.xhtml");
  EXPECT_EQ(hrefOf["cover-image"], "images/cover.png");
  EXPECT_EQ(propertiesOf["cover-image"], "cover-image");
  EXPECT_EQ(propertiesOf["nav"], "nav");
  EXPECT_EQ(files["EPUB/images/cover.png"], kPng);

  const std::vector<std::string> chapterNames{"第一章 启程", "第二章 山路", "第三章 归来"};
  // The first three links follow the chapters. Two more follow, to the cover page and to the first
  // chapter.
  EXPECT_EQ(XmlValues(files["EPUB/nav.xhtml"], "a", "href"),
            (std::vector<std::string>{"text/c00001.xhtml", "text/c00002.xhtml", "text/c00003.xhtml",
                                      "cover.xhtml", "text/c00001.xhtml"}));
  EXPECT_EQ(testsupport::EpubContents(path), chapterNames);
  const std::string& ncx = files["EPUB/toc.ncx"];
  // The NCX texts are the title, then the author, then one label per chapter, in order.
  EXPECT_EQ(XmlValues(ncx, "text"), (std::vector<std::string>{"星河", "南山客", "第一章 启程",
                                                              "第二章 山路", "第三章 归来"}));
  EXPECT_EQ(
      XmlValues(ncx, "content", "src"),
      (std::vector<std::string>{"text/c00001.xhtml", "text/c00002.xhtml", "text/c00003.xhtml"}));
  // The first meta content of the NCX must equal the package identifier.
  EXPECT_EQ(XmlValues(ncx, "meta", "content")[0], XmlValues(opf, "identifier")[0]);

  const std::string& first = files["EPUB/text/c00001.xhtml"];
  EXPECT_EQ(XmlValues(first, "h1"), std::vector<std::string>{"第一章 启程"});
  // Leading full-width spaces are trimmed, and blank lines produce no paragraph. Chapter 1's five
  // lines therefore yield two paragraphs.
  EXPECT_EQ(XmlValues(first, "p"), (std::vector<std::string>{"天色微明。", "他推开了门。"}));
  EXPECT_EQ(XmlValues(files["EPUB/text/c00002.xhtml"], "p"),
            (std::vector<std::string>{"山路很长", "风很大"}));
  EXPECT_EQ(XmlValues(files["EPUB/cover.xhtml"], "img", "src"),
            std::vector<std::string>{"images/cover.png"});

  // Nothing but the book is left in the folder.
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"星河  南山客.epub"});
}

// Names and texts as pages may have them come out well-formed, with what
// XML cannot hold left out.
TEST_F(EpubWriterTest, HostileNamesAndTextsComeOutWellFormed) {
  using namespace std::string_literals;  // a text with a NUL in it
  // A 300-character name must come back whole in both the heading and the title, so no truncation
  // is expected.
  const std::string longName(300, 'x');
  // Expected results: control bytes (including NUL, form feed and ESC) vanish, so "a\0b\x0Cc"
  // becomes "abc". CRLF still splits paragraphs. Malformed UTF-8 is dropped, leaving "broken  end"
  // with two spaces. Tabs and newlines in a name become single spaces. A text of only whitespace
  // gives no paragraph. A blank name becomes 第k章, with k the chapter's 1-based position, such as
  // 第8章 and 第9章.
  const std::vector<std::pair<EpubChapter, std::pair<std::string, std::vector<std::string>>>>
      cases = {
          // chapter {name, text} -> {heading, paragraphs}
          {{"a < b", "1 < 2 & 3 > 2"}, {"a < b", {"1 < 2 & 3 > 2"}}},
          {{"x]]>y", "<![CDATA[z]]>"}, {"x]]>y", {"<![CDATA[z]]>"}}},
          {{"\"引号\" 'single'", "\"q\" 'q' &amp;"}, {"\"引号\" 'single'", {"\"q\" 'q' &amp;"}}},
          {{"ctl\x01\x08\x0B\x1F\x7F\xC2\x85name",
            "a\0b\x0C"
            "c\r\nd\x1B"s},
           {"ctlname", {"abc", "d"}}},
          {{"bad\xFF\xC3utf8", "\xE4\xB8 broken \xEF\xBF\xBE end"}, {"badutf8", {"broken  end"}}},
          {{longName, "long"}, {longName, {"long"}}},
          {{"tab\tand\nline", " \t\xE3\x80\x80 \r\n\r\n\n \xC2\xA0"}, {"tab and line", {}}},
          {{"", ""}, {"第8章", {}}},
          {{"  ", "one"}, {"第9章", {"one"}}},
          // A stray continuation byte among CJK, and a sequence cut off at the end.
          {{"尾\xE4", "中\x80文\xE4\xB8"}, {"尾", {"中文"}}},
      };
  // The title's markup characters must survive verbatim. The author loses its control byte. The
  // cover bytes are an HTML page, so no cover entry may appear.
  EpubBook book;
  // Bytes that are no picture (an error page where the cover was): no cover.
  book.details = {"<书名> & \"x\"", "作者\x01", "https://example.org/?a=1&b=2", "<html>404</html>"};
  for (const auto& [chapter, expected] : cases) book.chapters.push_back(chapter);
  const std::string path = PathOf("hostile.epub");
  std::string error;
  ASSERT_TRUE(WriteEpub(path, book, &error)) << error;

  std::map<std::string, std::string> files = ReadZipByName(path);
  for (const auto& [name, bytes] : files) EXPECT_EQ(name.find("cover"), std::string::npos) << name;
  const std::string& opf = files["EPUB/package.opf"];
  EXPECT_EQ(XmlValues(opf, "title"), std::vector<std::string>{"<书名> & \"x\""});
  EXPECT_EQ(XmlValues(opf, "creator"), std::vector<std::string>{"作者"});
  EXPECT_EQ(XmlValues(opf, "source"), std::vector<std::string>{"https://example.org/?a=1&b=2"});
  std::vector<std::string> headings;
  // The format string %05zu turns chapter k into c0000k, for example c00001 for the first chapter.
  for (std::size_t k = 1; k <= cases.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "EPUB/text/c%05zu.xhtml", k);
    const std::string& document = files[name];
    SCOPED_TRACE(name);
    EXPECT_EQ(XmlValues(document, "h1"), std::vector<std::string>{cases[k - 1].second.first});
    EXPECT_EQ(XmlValues(document, "title"), std::vector<std::string>{cases[k - 1].second.first});
    EXPECT_EQ(XmlValues(document, "p"), cases[k - 1].second.second);
    headings.push_back(cases[k - 1].second.first);
  }
  EXPECT_EQ(testsupport::EpubContents(path), headings);
}

// With a link, the identifier depends on the link alone: title and author do not change it, and
// one extra character in the link does. With an empty link, the identifier follows the book, so
// another author gives another identifier.
TEST_F(EpubWriterTest, IdentifierFollowsTheLinkOrTheBook) {
  const std::string link = "https://books.example.org/book/42/";
  EXPECT_EQ(EpubIdentifier(link, "星河", "南山客"),
            "urn:uuid:89c3409c-0fdd-5bc0-bf05-92f6c16bd096");
  EXPECT_EQ(EpubIdentifier(link, "别的", "别人"), EpubIdentifier(link, "星河", "南山客"));
  EXPECT_NE(EpubIdentifier(link + "x", "星河", "南山客"), EpubIdentifier(link, "星河", "南山客"));
  EXPECT_NE(EpubIdentifier("", "星河", "南山客"), EpubIdentifier("", "星河", "北山客"));
}

// As the text book: the file under the book's name is either what it held
// before or the whole new book, and no temporary file stays behind.
TEST_F(EpubWriterTest, BookFileIsReplacedOnlyWhenComplete) {
  // The book file already holds other bytes. Each writer below must leave them in place until a
  // Commit succeeds.
  const std::string path = PathOf("book.epub");
  ASSERT_TRUE(storage::WriteFileAtomically(path, "earlier"));
  {
    EpubWriter abandoned(path, {"书", "", "", ""});
    EXPECT_TRUE(abandoned.AddChapter("一", "text"));
  }
  EXPECT_EQ(*storage::ReadFileBytes(path), "earlier");

  // Committing with no chapters fails with the message 书里没有章节. After that the writer refuses
  // further chapters, and no temporary file stays in the folder.
  EpubWriter empty(path, {"书", "", "", ""});
  EXPECT_FALSE(empty.Commit());
  EXPECT_EQ(empty.Error(), "书里没有章节");
  EXPECT_FALSE(empty.AddChapter("一", "text")) << "nothing after a failure";
  EXPECT_EQ(*storage::ReadFileBytes(path), "earlier");
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"book.epub"});

  EpubWriter writer(path, {"书", "", "", ""});
  EXPECT_TRUE(writer.AddChapter("一", "text"));
  EXPECT_TRUE(writer.Commit()) << writer.Error();
  EXPECT_FALSE(writer.Commit()) << "a book is committed once";
  // With no cover, the book has seven entries: mimetype, container, package, nav, ncx, style and
  // one chapter. The demo book's eleven entries are these same seven minus the one chapter, plus
  // the cover image, the cover page and three chapters.
  EXPECT_EQ(ReadZip(path).size(), 7u);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"book.epub"});
}

// Each case writes the demo book with different cover bytes. A valid signature followed by filler
// must not become a cover; the bytes have to decode.
TEST_F(EpubWriterTest, OnlyAPictureThatDecodesBecomesTheCover) {
  const std::string garbage(3000, '\x5A');
  struct Case {
    const char* name;
    std::string bytes;
    const char* coverFile;  // nullptr: no cover
  };
  const Case cases[] = {
      {"png", kPng, "EPUB/images/cover.png"},
      {"gif", kOnePixelGif, "EPUB/images/cover.gif"},
      {"jpeg signature then garbage", "\xFF\xD8\xFF\xE0" + garbage, nullptr},
      {"png cut short", kPng.substr(0, 40), nullptr},
      {"png signature then garbage", kPng.substr(0, 8) + garbage, nullptr},
      {"gif signature then garbage", "GIF89a" + garbage, nullptr},
      {"an error page", "<html>404</html>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpubBook book = DemoBook();
    book.details.coverBytes = c.bytes;
    const std::string path = PathOf("cover.epub");
    std::string error;
    ASSERT_TRUE(WriteEpub(path, book, &error)) << error;
    std::map<std::string, std::string> files = ReadZipByName(path);
    if (c.coverFile) {
      // The cover entry keeps the picture's bytes unchanged, and its extension follows the format:
      // .png for the PNG, .gif for the GIF.
      EXPECT_EQ(files[c.coverFile], c.bytes);
      EXPECT_TRUE(files.contains("EPUB/cover.xhtml"));
    } else {
      for (const auto& [name, bytes] : files) {
        EXPECT_EQ(name.find("cover"), std::string::npos) << name;
      }
    }
  }
}

// The folder does not exist. AddChapter already fails, with the file-creation message followed by
// the ENOENT text. WriteEpub reports the same message, and nothing is created at the path.
TEST_F(EpubWriterTest, FolderThatCannotTakeTheBookFailsAtOnce) {
  const std::string path = PathOf("missing/book.epub");
  EpubWriter writer(path, {"书", "", "", ""});
  EXPECT_FALSE(writer.AddChapter("一", "text"));
  EXPECT_EQ(writer.Error(), "无法创建书籍文件：" + std::string(std::strerror(ENOENT)));
  std::string error;
  EXPECT_FALSE(WriteEpub(path, DemoBook(), &error));
  EXPECT_EQ(error, writer.Error());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

// The EPUB checker of the publishing world finds no error in a book with a
// cover and every hostile name above.
TEST_F(EpubWriterTest, EpubcheckFindsNoError) {
  // The title includes "]]>", and the chapters added here include an empty one, one with control
  // bytes and markup, and one with a 300-character name.
  EpubBook book = DemoBook();
  book.details.title = "<书名> & \"x\" ]]>";
  book.chapters.push_back({"", ""});
  book.chapters.push_back({"a<b&c\x01\"'", "x ]]> y\n\x02<p>\n\n"});
  book.chapters.push_back({std::string(300, 'n'), std::string(100, 'w') + "\r\n"});
  const std::string path = PathOf("check.epub");
  std::string error;
  ASSERT_TRUE(WriteEpub(path, book, &error)) << error;

  const testsupport::EpubcheckVerdict verdict = testsupport::RunEpubcheck(path);
  // When EPUBCheck cannot be run, the test is skipped rather than failed.
  if (!verdict.ran) GTEST_SKIP() << "EPUBCheck is not installed (Debian package epubcheck)";
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

}  // namespace
}  // namespace download
