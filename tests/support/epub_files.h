#pragma once
// Reading the EPUB files the program writes, for tests: the entries of the
// zip as libzip reads them, what an XML document holds as a real parser
// sees it, and EPUBCheck's verdict. Needs libzip and Qt Core.

#include <gtest/gtest.h>
#include <zip.h>

#include <QProcess>
#include <QString>
#include <QXmlStreamReader>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A 1×1 PNG.
inline const std::string kOnePixelPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\x9C\x63"
    "\x38\x60\x60\x00\x00\x02\xD4\x01\x21\x3A\x68\x37\x09\x00\x00\x00\x00\x49\x45\x4E\x44\xAE"
    "\x42\x60\x82",
    69);

// A 1×1 GIF.
inline const std::string kOnePixelGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF!\xF9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    43);

// One entry of a zip file, in the archive's order.
struct ZipEntry {
  std::string name;
  std::string bytes;
  zip_uint16_t method = 0;
};

// Every entry of the zip file at `path`; its consistency and each entry's
// CRC are checked on the way.
inline std::vector<ZipEntry> ReadZip(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << "libzip error " << code << " on " << path;
  if (archive == nullptr) return {};
  std::vector<ZipEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    ZipEntry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, entry.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size))
        << entry.name;
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

// The entries of the zip file at `path` by name.
inline std::map<std::string, std::string> ReadZipByName(const std::string& path) {
  std::map<std::string, std::string> files;
  for (ZipEntry& entry : ReadZip(path)) files[entry.name] = std::move(entry.bytes);
  return files;
}

// The text of each `element` of an XML document (nested text included), or
// one attribute of each. A document that is not well-formed fails the test.
inline std::vector<std::string> XmlValues(const std::string& xml, const QString& element,
                                          const QString& attribute = {}) {
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  std::vector<std::string> values;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != element) continue;
    values.push_back(
        attribute.isEmpty()
            ? reader.readElementText(QXmlStreamReader::IncludeChildElements).toStdString()
            : reader.attributes().value(attribute).toString().toStdString());
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line "
                                  << reader.lineNumber() << " of\n"
                                  << xml;
  return values;
}

// The table of contents of the EPUB at `path`: the labels of its
// navigation document's list, then of its NCX, which must agree.
inline std::vector<std::string> EpubContents(const std::string& path) {
  std::map<std::string, std::string> files = ReadZipByName(path);
  QXmlStreamReader reader(QByteArray::fromStdString(files["EPUB/nav.xhtml"]));
  std::vector<std::string> labels;
  bool inToc = false;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement && reader.name() == u"nav") {
      inToc = reader.attributes().value("http://www.idpf.org/2007/ops", "type") == u"toc";
    } else if (token == QXmlStreamReader::EndElement && reader.name() == u"nav") {
      inToc = false;
    } else if (inToc && token == QXmlStreamReader::StartElement && reader.name() == u"a") {
      labels.push_back(reader.readElementText().toStdString());
    }
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  std::vector<std::string> ncx = XmlValues(files["EPUB/toc.ncx"], "text");
  // The NCX names the book and, when there is one, its author first.
  if (ncx.size() >= labels.size()) ncx.erase(ncx.begin(), ncx.end() - labels.size());
  EXPECT_EQ(ncx, labels) << "the NCX and the navigation document differ";
  return labels;
}

// What EPUBCheck says of a file; `ran` is false where it is not installed
// (the build defines TOVI_JAVA and TOVI_EPUBCHECK_JAR where it is).
struct EpubcheckVerdict {
  bool ran = false;
  bool clean = false;  // no fatal error, error or warning
  std::string output;
};

inline EpubcheckVerdict RunEpubcheck(const std::string& path) {
  EpubcheckVerdict verdict;
#if defined(TOVI_JAVA) && defined(TOVI_EPUBCHECK_JAR)
  const QString java = QStringLiteral(TOVI_JAVA);
  const QString jar = QStringLiteral(TOVI_EPUBCHECK_JAR);
#else
  const QString java, jar;
#endif
  if (java.isEmpty() || jar.isEmpty()) return verdict;
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(java, {"-jar", jar, QString::fromStdString(path)});
  verdict.ran = true;
  const bool finished = check.waitForFinished(300000);
  verdict.output = check.readAll().toStdString();
  if (!finished)
    verdict.output += "\n(EPUBCheck did not finish: " + check.errorString().toStdString() + ")";
  verdict.clean = finished && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0 &&
                  verdict.output.find("No errors or warnings detected") != std::string::npos;
  return verdict;
}

}  // namespace testsupport
