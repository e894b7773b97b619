#include "download/epub_writer.h"

#include <zip.h>

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QImageReader>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "storage/file_io.h"
#include "text/utf8.h"

namespace download {
namespace {

const char* const kUntitled = "未命名";
const char* const kContentsTitle = "目录";
const char* const kNoChapters = "书里没有章节";
const char* const kCannotCreate = "无法创建书籍文件";
const char* const kSpoolFailed = "无法写入临时文件";
const char* const kZipFailed = "无法写成 EPUB 文件：";

// RFC 4122's namespace for names that are URLs.
const char* const kUrlNamespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// ---- Text for XML -------------------------------------------------------

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t DecodeAt(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

// What XML 1.0 may hold, without the control characters it only
// discourages (DEL and the C1 block); line breaks and tabs stay.
bool KeptInXml(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

// `text` without bytes that are not UTF-8 and characters XML cannot hold.
std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = text::Utf8SequenceLength(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (KeptInXml(DecodeAt(text, at, length))) out.append(text, at, length);
    at += length;
  }
  return out;
}

// Spaces a paragraph may start or end with: CSS indents it instead.
std::string_view TrimSpaces(std::string_view text) {
  static constexpr std::string_view kIdeographicSpace = "\u3000";
  static constexpr std::string_view kNoBreakSpace = "\u00A0";
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (std::string_view space : {std::string_view(" "), std::string_view("\t"),
                                   std::string_view("\r"), kIdeographicSpace, kNoBreakSpace}) {
      if (text.starts_with(space)) text.remove_prefix(space.size()), cut = true;
      if (text.ends_with(space)) text.remove_suffix(space.size()), cut = true;
    }
  }
  return text;
}

// Appends clean `text` with XML's special characters escaped.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

// The chapter's name as shown: clean, on one line, never empty.
std::string ChapterLabel(std::string_view name, std::size_t number) {
  std::string label = CleanText(name);
  for (char& c : label) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  label = std::string(TrimSpaces(label));
  if (label.empty()) label = "第" + std::to_string(number) + "章";
  return label;
}

// ---- The documents inside ----------------------------------------------

const char* const kXhtmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\""
    " xml:lang=\"zh\" lang=\"zh\">\n"
    "<head>\n";

std::string ChapterFileName(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "c%05zu.xhtml", number);
  return name;
}

std::string ChapterDocument(const std::string& label, std::string_view text) {
  std::string out = kXhtmlHead;
  out += "<title>";
  AppendEscaped(out, label);
  out +=
      "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"../style.css\"/>\n"
      "</head>\n<body>\n<section epub:type=\"chapter\">\n<h1>";
  AppendEscaped(out, label);
  out += "</h1>\n";
  const std::string clean = CleanText(text);
  std::string_view rest = clean;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = TrimSpaces(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    out += "<p>";
    AppendEscaped(out, line);
    out += "</p>\n";
  }
  out += "</section>\n</body>\n</html>\n";
  return out;
}

const char* const kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"EPUB/package.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

const char* const kStyle =
    "body { margin: 0 4%; line-height: 1.7; }\n"
    "h1 { font-size: 1.4em; font-weight: bold; text-align: center; margin: 1.5em 0 1.2em; }\n"
    "p { text-indent: 2em; margin: 0 0 0.5em; }\n"
    "nav ol { list-style-type: none; padding-left: 0; }\n"
    "body.cover { margin: 0; padding: 0; text-align: center; }\n"
    "body.cover img { max-width: 100%; max-height: 100%; }\n";

struct Cover {
  std::string mediaType;
  std::string fileName;  // beside the package document
};

// The cover's kind, when its bytes are a picture of a kind readers know
// that decodes as that kind; nothing otherwise. A picture with the right
// first bytes and anything after them would make a broken book.
std::optional<Cover> CoverKind(std::string_view bytes) {
  std::optional<Cover> cover;
  const char* format = nullptr;
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    cover = Cover{"image/jpeg", "images/cover.jpg"};
    format = "jpeg";
  } else if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    cover = Cover{"image/png", "images/cover.png"};
    format = "png";
  } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    cover = Cover{"image/gif", "images/cover.gif"};
    format = "gif";
  }
  if (!cover) return std::nullopt;
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);
  if (reader.read().isNull()) return std::nullopt;
  return cover;
}

std::string CoverDocument(const Cover& cover, const std::string& title) {
  std::string out = kXhtmlHead;
  out += "<title>";
  AppendEscaped(out, title);
  out +=
      "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n"
      "</head>\n<body class=\"cover\">\n<section epub:type=\"cover\">\n<img src=\"" +
      cover.fileName + "\" alt=\"";
  AppendEscaped(out, title);
  out += "\"/>\n</section>\n</body>\n</html>\n";
  return out;
}

struct BookParts {
  std::string identifier;
  std::string title;   // clean, never empty
  std::string author;  // clean
  std::string link;    // clean
  std::optional<Cover> cover;
  const std::vector<std::string>* labels;
};

std::string PackageDocument(const BookParts& book) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\""
      " unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:identifier id=\"book-id\">" +
      book.identifier + "</dc:identifier>\n    <dc:title>" + Escaped(book.title) + "</dc:title>\n";
  if (!book.author.empty()) {
    out += "    <dc:creator id=\"author\">" + Escaped(book.author) +
           "</dc:creator>\n"
           "    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>\n";
  }
  out += "    <dc:language>zh</dc:language>\n";
  if (!book.link.empty()) out += "    <dc:source>" + Escaped(book.link) + "</dc:source>\n";
  out += "    <meta property=\"dcterms:modified\">" +
         QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString() + "</meta>\n";
  if (book.cover) out += "    <meta name=\"cover\" content=\"cover-image\"/>\n";
  out +=
      "  </metadata>\n  <manifest>\n"
      "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\""
      " properties=\"nav\"/>\n"
      "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
      "    <item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n";
  if (book.cover) {
    out += "    <item id=\"cover-image\" href=\"" + book.cover->fileName + "\" media-type=\"" +
           book.cover->mediaType +
           "\" properties=\"cover-image\"/>\n"
           "    <item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  }
  const std::size_t count = book.labels->size();
  for (std::size_t k = 1; k <= count; ++k) {
    out += "    <item id=\"c" + std::to_string(k) + "\" href=\"text/" + ChapterFileName(k) +
           "\" media-type=\"application/xhtml+xml\"/>\n";
  }
  out += "  </manifest>\n  <spine toc=\"ncx\">\n";
  if (book.cover) out += "    <itemref idref=\"cover\"/>\n";
  for (std::size_t k = 1; k <= count; ++k) {
    out += "    <itemref idref=\"c" + std::to_string(k) + "\"/>\n";
  }
  out += "  </spine>\n</package>\n";
  return out;
}

std::string NavigationDocument(const BookParts& book) {
  std::string out = kXhtmlHead;
  out += std::string("<title>") + kContentsTitle +
         "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n"
         "</head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" +
         kContentsTitle + "</h1>\n<ol>\n";
  const std::vector<std::string>& labels = *book.labels;
  for (std::size_t k = 1; k <= labels.size(); ++k) {
    out += "<li><a href=\"text/" + ChapterFileName(k) + "\">";
    AppendEscaped(out, labels[k - 1]);
    out += "</a></li>\n";
  }
  out += "</ol>\n</nav>\n<nav epub:type=\"landmarks\" hidden=\"hidden\">\n<ol>\n";
  if (book.cover) out += "<li><a epub:type=\"cover\" href=\"cover.xhtml\">封面</a></li>\n";
  // No landmark for the table of contents: the navigation document is not
  // in the spine, and links may only lead to documents that are.
  out += "<li><a epub:type=\"bodymatter\" href=\"text/" + ChapterFileName(1) +
         "\">正文</a></li>\n</ol>\n</nav>\n</body>\n</html>\n";
  return out;
}

std::string NcxDocument(const BookParts& book) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh\">\n"
      "  <head>\n"
      "    <meta name=\"dtb:uid\" content=\"" +
      book.identifier +
      "\"/>\n"
      "    <meta name=\"dtb:depth\" content=\"1\"/>\n"
      "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      "  </head>\n  <docTitle><text>" +
      Escaped(book.title) + "</text></docTitle>\n";
  if (!book.author.empty()) {
    out += "  <docAuthor><text>" + Escaped(book.author) + "</text></docAuthor>\n";
  }
  out += "  <navMap>\n";
  const std::vector<std::string>& labels = *book.labels;
  for (std::size_t k = 1; k <= labels.size(); ++k) {
    const std::string number = std::to_string(k);
    out += "    <navPoint id=\"p" + number + "\" playOrder=\"" + number + "\"><navLabel><text>";
    AppendEscaped(out, labels[k - 1]);
    out += "</text></navLabel><content src=\"text/" + ChapterFileName(k) + "\"/></navPoint>\n";
  }
  out += "  </navMap>\n</ncx>\n";
  return out;
}

// ---- libzip sources ----------------------------------------------------

// The archive's side: libzip writes the book through a ReplacingFileWriter,
// seeking back to fill in each entry's header. The book does not exist
// before, as far as libzip is concerned: it never reads it.
struct ArchiveSink {
  std::unique_ptr<storage::ReplacingFileWriter>& out;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  zip_error_t error{};
  std::string reason;  // the system's, when the book's file failed
};

zip_int64_t FileFailure(ArchiveSink& sink, int code) {
  if (sink.out && sink.reason.empty()) sink.reason = sink.out->Error();
  zip_error_set(&sink.error, code, 0);
  return -1;
}

zip_int64_t Failure(zip_error_t& error, int code, int system = 0) {
  zip_error_set(&error, code, system);
  return -1;
}

zip_int64_t ArchiveSinkCallback(void* userdata, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
  auto& sink = *static_cast<ArchiveSink*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:  // "there is no such file yet"
      return Failure(sink.error, ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE:
      if (!sink.out) return Failure(sink.error, ZIP_ER_OPEN);
      sink.position = sink.size = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      if (!sink.out || !sink.out->Write({static_cast<const char*>(data), length})) {
        return FileFailure(sink, ZIP_ER_WRITE);
      }
      sink.position += length;
      if (sink.position > sink.size) sink.size = sink.position;
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      const auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink.error);
      if (seek == nullptr) return -1;
      const std::int64_t base = seek->whence == SEEK_SET ? 0
                                : seek->whence == SEEK_CUR
                                    ? static_cast<std::int64_t>(sink.position)
                                : seek->whence == SEEK_END ? static_cast<std::int64_t>(sink.size)
                                                           : -1;
      const std::int64_t target = base + seek->offset;
      if (base < 0 || target < 0 || static_cast<std::uint64_t>(target) > sink.size) {
        return Failure(sink.error, ZIP_ER_INVAL);
      }
      if (!sink.out || !sink.out->Seek(static_cast<std::uint64_t>(target))) {
        return FileFailure(sink, ZIP_ER_SEEK);
      }
      sink.position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink.position);
    case ZIP_SOURCE_COMMIT_WRITE:
      if (!sink.out || !sink.out->Commit()) return FileFailure(sink, ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      sink.out.reset();  // the temporary file goes; the book keeps what it held
      return 0;
    case ZIP_SOURCE_REMOVE:  // an empty archive: nothing was written
    case ZIP_SOURCE_FREE:    // the sink belongs to the writer
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink.error, data, length);
    default:  // reading back: never asked for, as the book does not exist
      return Failure(sink.error, ZIP_ER_OPNOTSUPP);
  }
}

// One chapter document: a stretch of the spool file.
struct SpoolPiece {
  std::FILE* spool = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t read = 0;
  std::time_t made = 0;
  zip_error_t error{};
};

bool SeekSpool(std::FILE* spool, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(spool, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(spool, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

zip_int64_t SpoolPieceCallback(void* userdata, void* data, zip_uint64_t length,
                               zip_source_cmd_t command) {
  auto& piece = *static_cast<SpoolPiece*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_OPEN:
      piece.read = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t wanted = std::min<std::uint64_t>(length, piece.size - piece.read);
      if (wanted == 0) return 0;
      if (!SeekSpool(piece.spool, piece.offset + piece.read) ||
          std::fread(data, 1, wanted, piece.spool) != wanted) {
        return Failure(piece.error, ZIP_ER_READ, errno);
      }
      piece.read += wanted;
      return static_cast<zip_int64_t>(wanted);
    }
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &piece.error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->size = piece.size;
      stat->mtime = piece.made;
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&piece.error, data, length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:  // the piece belongs to the writer
      return 0;
    default:
      return Failure(piece.error, ZIP_ER_OPNOTSUPP);
  }
}

// Adds `source` as `name` (libzip owns it from here on, added or not).
bool AddEntry(zip_t* archive, const char* name, zip_source_t* source, bool compress) {
  if (source == nullptr) return false;
  const zip_int64_t index = zip_file_add(archive, name, source, 0);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                  compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0;
}

bool AddBuffer(zip_t* archive, const char* name, const std::string& bytes, bool compress = true) {
  return AddEntry(archive, name, zip_source_buffer(archive, bytes.data(), bytes.size(), 0),
                  compress);
}

}  // namespace

std::string EpubIdentifier(std::string_view sourceLink, std::string_view title,
                           std::string_view author) {
  // Without a link, the name stands for the book: one no link can equal.
  std::string name = sourceLink.empty()
                         ? "tovi-book:" + std::string(title) + "\n" + std::string(author)
                         : std::string(sourceLink);
  const QUuid uuid = QUuid::createUuidV5(QUuid(QString::fromLatin1(kUrlNamespace)),
                                         QByteArray::fromStdString(name));
  return "urn:uuid:" + uuid.toString(QUuid::WithoutBraces).toStdString();
}

struct EpubWriter::Impl {
  std::string path;
  EpubDetails details;
  std::unique_ptr<storage::ReplacingFileWriter> out;
  std::FILE* spool = nullptr;
  std::uint64_t spoolSize = 0;
  std::vector<std::string> labels;
  std::vector<SpoolPiece> pieces;
  bool good = true;
  bool committed = false;
  std::string error;

  bool Fail(std::string why) {
    good = false;
    error = std::move(why);
    out.reset();
    return false;
  }
  bool Write();
};

EpubWriter::EpubWriter(std::string path, EpubDetails details) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->details = std::move(details);
  // The temporary book file is made now, so a folder that cannot take it
  // shows before any chapter is read; an empty write only reports that.
  impl_->out = std::make_unique<storage::ReplacingFileWriter>(impl_->path);
  if (!impl_->out->Write({})) {
    impl_->Fail(kCannotCreate + ("：" + impl_->out->Error()));
    return;
  }
  impl_->spool = std::tmpfile();
  if (impl_->spool == nullptr) impl_->Fail(kSpoolFailed);
}

EpubWriter::~EpubWriter() {
  if (impl_->spool != nullptr) std::fclose(impl_->spool);
}

bool EpubWriter::AddChapter(std::string_view name, std::string_view text) {
  Impl& d = *impl_;
  if (!d.good || d.committed) return false;
  const std::size_t number = d.labels.size() + 1;
  std::string label = ChapterLabel(name, number);
  const std::string document = ChapterDocument(label, text);
  if (std::fwrite(document.data(), 1, document.size(), d.spool) != document.size()) {
    return d.Fail(kSpoolFailed);
  }
  SpoolPiece piece;
  piece.offset = d.spoolSize;
  piece.size = document.size();
  d.pieces.push_back(piece);
  d.spoolSize += document.size();
  d.labels.push_back(std::move(label));
  return true;
}

bool EpubWriter::Impl::Write() {
  if (labels.empty()) return Fail(kNoChapters);
  if (std::fflush(spool) != 0) return Fail(kSpoolFailed);

  BookParts book;
  book.title = std::string(TrimSpaces(CleanText(details.title)));
  if (book.title.empty()) book.title = kUntitled;
  book.author = std::string(TrimSpaces(CleanText(details.author)));
  book.link = std::string(TrimSpaces(CleanText(details.sourceLink)));
  book.identifier = EpubIdentifier(book.link, book.title, book.author);
  book.cover = CoverKind(details.coverBytes);
  book.labels = &labels;
  // libzip reads these when the archive is closed, below.
  const std::string mimetype = "application/epub+zip";
  const std::string container = kContainer;
  const std::string package = PackageDocument(book);
  const std::string navigation = NavigationDocument(book);
  const std::string ncx = NcxDocument(book);
  const std::string style = kStyle;
  const std::string coverPage = book.cover ? CoverDocument(*book.cover, book.title) : "";
  const std::string coverPath = book.cover ? "EPUB/" + book.cover->fileName : "";

  ArchiveSink sink{out};
  zip_error_t openError;
  zip_error_init(&openError);
  zip_source_t* source = zip_source_function_create(ArchiveSinkCallback, &sink, &openError);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &openError) : nullptr;
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    const std::string why = zip_error_strerror(&openError);
    zip_error_fini(&openError);
    zip_error_fini(&sink.error);
    return Fail(kZipFailed + why);
  }
  zip_error_fini(&openError);

  // The mimetype first and stored, as readers look for it at a fixed place.
  bool added = AddBuffer(archive, "mimetype", mimetype, false) &&
               AddBuffer(archive, "META-INF/container.xml", container) &&
               AddBuffer(archive, "EPUB/package.opf", package) &&
               AddBuffer(archive, "EPUB/nav.xhtml", navigation) &&
               AddBuffer(archive, "EPUB/toc.ncx", ncx) &&
               AddBuffer(archive, "EPUB/style.css", style);
  if (added && book.cover) {
    added = AddBuffer(archive, coverPath.c_str(), details.coverBytes, false) &&
            AddBuffer(archive, "EPUB/cover.xhtml", coverPage);
  }
  const std::time_t now = std::time(nullptr);
  for (std::size_t k = 1; added && k <= pieces.size(); ++k) {
    SpoolPiece& piece = pieces[k - 1];
    piece.spool = spool;
    piece.made = now;
    const std::string name = "EPUB/text/" + ChapterFileName(k);
    added = AddEntry(archive, name.c_str(),
                     zip_source_function(archive, SpoolPieceCallback, &piece), true);
  }
  const bool closed = added && zip_close(archive) == 0;
  const std::string why = closed ? "" : zip_error_strerror(zip_get_error(archive));
  if (!closed) zip_discard(archive);  // also when zip_close failed: it keeps the archive
  for (SpoolPiece& piece : pieces) zip_error_fini(&piece.error);
  zip_error_fini(&sink.error);
  if (!closed) return Fail(kZipFailed + (sink.reason.empty() ? why : sink.reason));
  out.reset();
  return true;
}

bool EpubWriter::Commit() {
  Impl& d = *impl_;
  if (!d.good || d.committed) return false;
  d.committed = true;
  return d.Write();
}

const std::string& EpubWriter::Error() const {
  return impl_->error;
}

bool WriteEpub(const std::string& path, const EpubBook& book, std::string* error) {
  EpubWriter writer(path, book.details);
  bool good = true;
  for (const EpubChapter& chapter : book.chapters) {
    good = good && writer.AddChapter(chapter.name, chapter.text);
  }
  good = good && writer.Commit();
  if (!good && error != nullptr) *error = writer.Error();
  return good;
}

}  // namespace download
