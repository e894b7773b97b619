/*
 * Reads back parts of a book written earlier, in either format, and checks each against the size
 * and CRC-32 recorded for it. BookReader::Open picks TextBookReader, which seeks to a byte offset
 * in the text file, or EpubBookReader, which takes the part's offset as a chapter number and reads
 * that chapter's entry from the zip archive. Also parses a format name, gives the extension,
 * computes CRC-32 with zlib and recovers a chapter's plain text from a part. A reader returns
 * nullopt whenever the part no longer matches what was recorded.
 */
#include "download/book_parts.h"

#include <zip.h>
#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <limits>

#include "download/epub_documents.h"
#include "text/charset.h"

namespace download {
namespace {

// The largest part read at once: a chapter is far smaller.
constexpr std::uint64_t kLargestPart = 256u << 20;

class TextBookReader final : public BookReader {
 public:
  explicit TextBookReader(const QString& path) : file_(path) {}
  bool Open() { return file_.open(QIODevice::ReadOnly); }
  std::optional<std::string> Read(const BookPart& part) override {
    // Sizes above 256 MiB are refused before any allocation, and offsets beyond qint64 before the
    // cast.
    if (part.size > kLargestPart ||
        part.offset > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ||
        !file_.seek(static_cast<qint64>(part.offset))) {
      return std::nullopt;
    }
    std::string bytes(part.size, '\0');
    // A short read (a part reaching past the file's end) or a changed CRC both mean the book no
    // longer holds the part as recorded.
    if (file_.read(bytes.data(), static_cast<qint64>(part.size)) !=
            static_cast<qint64>(part.size) ||
        Crc32(bytes) != part.crc) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  QFile file_;
};

class EpubBookReader final : public BookReader {
 public:
  explicit EpubBookReader(zip_t* archive) : archive_(archive) {}
  // The archive is owned by the reader and closed without writing anything back.
  ~EpubBookReader() override { zip_discard(archive_); }
  std::optional<std::string> Read(const BookPart& part) override {
    // Chapter numbers start at 1, so offset 0 names no chapter.
    if (part.size > kLargestPart || part.offset < 1) return std::nullopt;
    // The offset is the chapter's number: offset 3 reads the entry "EPUB/text/" plus
    // ChapterFileName(3).
    const std::string name = "EPUB/text/" + epub::ChapterFileName(part.offset);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The archive's directory must give both size and CRC, and both must equal the recorded ones,
    // before the entry is opened.
    if (zip_stat(archive_, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        !(stat.valid & ZIP_STAT_CRC) || stat.size != part.size || stat.crc != part.crc) {
      return std::nullopt;
    }
    zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
    if (file == nullptr) return std::nullopt;
    std::string bytes(part.size, '\0');
    // libzip checks the entry's CRC as it reads it to the end.
    const zip_int64_t got = zip_fread(file, bytes.data(), part.size);
    // One more byte is asked for and must not come: the entry then holds exactly the recorded size
    // and was read to its end, where libzip checks its CRC.
    char past = 0;
    const bool whole = got == static_cast<zip_int64_t>(part.size) && zip_fread(file, &past, 1) == 0;
    zip_fclose(file);
    if (!whole || Crc32(bytes) != part.crc) return std::nullopt;
    return bytes;
  }

 private:
  zip_t* archive_;
};

}  // namespace

std::optional<BookFormat> ParseBookFormat(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  const auto is = [name](std::string_view word) {
    // Only the name's characters are lowered, the words being lowercase: " EPUB\t" gives kEpub,
    // "text" gives none.
    return std::equal(name.begin(), name.end(), word.begin(), word.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  if (is("txt")) return BookFormat::kText;
  if (is("epub")) return BookFormat::kEpub;
  return std::nullopt;
}

const char* BookExtension(BookFormat format) {
  // Every format other than epub takes ".txt".
  return format == BookFormat::kEpub ? ".epub" : ".txt";
}

std::uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    // zlib's crc32 takes a uInt length, so large inputs go in steps of at most 2^30 bytes: 3 GiB
    // takes three calls.
    const uInt step = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, data, step);
    data += step;
    left -= step;
  }
  return static_cast<std::uint32_t>(crc);
}

std::optional<std::string> ChapterTextOfPart(BookFormat format, std::string_view part) {
  if (format == BookFormat::kEpub) {
    QXmlStreamReader reader(
        QByteArray::fromRawData(part.data(), static_cast<qsizetype>(part.size())));
    std::string text;
    while (!reader.atEnd()) {
      // Each <p> element's text, nested elements included, becomes one line; everything else is
      // skipped.
      if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"p") {
        text += reader.readElementText(QXmlStreamReader::IncludeChildElements).toStdString();
        text += "\n";
      }
    }
    // Malformed markup gives no text rather than part of it.
    if (reader.hasError()) return std::nullopt;
    return text;
  }
  // The name line, the text, and the blank line the merge put after it.
  const std::size_t nameEnd = part.find("\r\n");
  // A part without a name line or without the closing blank line is not one the merge wrote.
  if (nameEnd == std::string_view::npos || !part.ends_with("\r\n\r\n")) return std::nullopt;
  std::string_view body = part.substr(nameEnd + 2);
  // The clamp covers a chapter with no text: "Name\r\n\r\n" leaves a body of two bytes, and
  // removing two leaves "".
  body.remove_suffix(std::min<std::size_t>(body.size(), 4));
  return text::FromGbk(body);
}

std::unique_ptr<BookReader> BookReader::Open(const std::string& path, BookFormat format) {
  const QString name = QString::fromStdString(path);
  const QFileInfo info(name);
  // Symbolic links and anything but a regular file are refused in both formats.
  if (info.isSymLink() || !info.isFile()) return nullptr;
  if (format == BookFormat::kEpub) {
    int error = 0;
    // The archive is opened read-only; a failed open gives no reader.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return nullptr;
    return std::make_unique<EpubBookReader>(archive);
  }
  auto reader = std::make_unique<TextBookReader>(name);
  if (!reader->Open()) return nullptr;
  return reader;
}

}  // namespace download
