/*
 * Turns a book's chapter names and texts into the XML documents of an EPUB: the container, the
 * package, the navigation and NCX tables, one XHTML document per chapter and an optional cover
 * page. Text from the site goes through CleanText, which drops what XML 1.0 cannot hold, and is
 * then escaped as it is written. Chapter k is always named by ChapterFileName(k) and lies under
 * "text/". The package manifest and spine, the navigation list and the NCX all build that same
 * name, so their links agree. BookParts carries the labels, in chapter order from 1, and the
 * identifier, title, author, link and cover that the package and the tables share.
 */
#include "download/epub_documents.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QImageReader>
#include <algorithm>
#include <cstdio>

#include "text/utf8.h"

namespace download::epub {
namespace {

const char* const kContentsTitle = "目录";

// Shared opening of every XHTML document; it declares the epub namespace that the epub:type
// attributes below rely on, and leaves the head open so each document adds its own title and
// stylesheet link.
const char* const kXhtmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\""
    " xml:lang=\"zh\" lang=\"zh\">\n"
    "<head>\n";

// What XML 1.0 may hold, without the control characters it only
// discourages (DEL and the C1 block); line breaks and tabs stay.
bool KeptInXml(char32_t c) {
  // Of the C0 controls, XML 1.0 allows only tab, LF and CR.
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  // The caller passes a decoded code point; of the rest, only U+FFFE and U+FFFF fall outside XML's
  // characters here.
  return c != 0xFFFE && c != 0xFFFF;
}

// Appends clean `text` with XML's special characters escaped.
void AppendEscaped(std::string& out, std::string_view text) {
  // Quotes are escaped as well, so the result may stand inside an attribute quoted with either
  // mark.
  const auto special = [](char c) {
    return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
  };
  // Each pass copies the run up to the next special character, then its escape. For "a<b", it
  // appends "a", then "&lt;", and the next pass appends "b" and returns.
  for (;;) {
    const auto at = std::find_if(text.begin(), text.end(), special);
    out.append(text.begin(), at);
    if (at == text.end()) return;
    switch (*at) {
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
      default:
        out += "&#39;";
    }
    // The +1 skips the character just escaped.
    text.remove_prefix(static_cast<std::size_t>(at - text.begin()) + 1);
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

}  // namespace

// ---- Text for XML -------------------------------------------------------

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  // Bytes from kept to at are copied later in one append; only a byte outside the fast paths
  // forces the run out.
  std::size_t kept = 0;  // where the run of bytes kept as they stand began
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = byte(at);
    // The common cases go by whole runs: printable ASCII and line breaks,
    // and three bytes from U+1000 to U+CFFF or U+E000 to U+EFFF (all of
    // CJK), which XML all holds.
    if ((lead >= 0x20 && lead < 0x7F) || lead == '\n' || lead == '\r' || lead == '\t') {
      ++at;
      continue;
    }
    // Lead bytes E1–EC and EE with two continuation bytes always form a valid, non-overlong
    // character that XML allows. E0, ED and EF are left to the slow path, since they can be
    // overlong, encode surrogates or reach U+FFFE/U+FFFF. The check at + 2 < size makes sure both
    // continuation bytes exist.
    if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) && at + 2 < text.size() &&
        (byte(at + 1) & 0xC0) == 0x80 && (byte(at + 2) & 0xC0) == 0x80) {
      at += 3;
      continue;
    }
    out.append(text, kept, at - kept);
    const std::size_t length = text::Utf8SequenceLength(text, at);
    // A length of 0 drops this one byte and goes on at the next, so the text loses only the broken
    // byte.
    if (length == 0) {
      kept = ++at;
      continue;
    }
    // A character XML cannot hold is dropped: "\x01" takes this path and is left out.
    if (KeptInXml(text::DecodeUtf8Sequence(text, at, length))) out.append(text, at, length);
    kept = at += length;
  }
  // Flushes the last run, or the whole text when every byte took a fast path.
  out.append(text, kept, at - kept);
  return out;
}

std::string_view TrimSpaces(std::string_view text) {
  // " ", tab, CR, the ideographic space U+3000 and the no-break space U+00A0.
  const auto spaceAtStart = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (t[0] == ' ' || t[0] == '\t' || t[0] == '\r') return 1;
    if (t.starts_with("\u3000")) return 3;
    if (t.starts_with("\u00A0")) return 2;
    return 0;
  };
  const auto spaceAtEnd = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const char last = t.back();
    if (last == ' ' || last == '\t' || last == '\r') return 1;
    if (t.ends_with("\u3000")) return 3;
    if (t.ends_with("\u00A0")) return 2;
    return 0;
  };
  while (const std::size_t n = spaceAtStart(text)) text.remove_prefix(n);
  while (const std::size_t n = spaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

std::string ChapterLabel(std::string_view name, std::size_t number) {
  std::string label = CleanText(name);
  for (char& c : label) {
    // Breaks become spaces so the label stays on one line in titles, headings and tables.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  label = std::string(TrimSpaces(label));
  // A name that cleans to nothing gets a numbered label: number 7 gives "第7章".
  if (label.empty()) label = "第" + std::to_string(number) + "章";
  return label;
}

// ---- The documents inside ----------------------------------------------

std::string ChapterFileName(std::size_t number) {
  char name[32];
  // Zero-padding to five digits keeps the names in chapter order when sorted up to 99999; 12 gives
  // "c00012.xhtml", and larger numbers simply get longer.
  std::snprintf(name, sizeof name, "c%05zu.xhtml", number);
  return name;
}

// The label is escaped but not cleaned here (ChapterLabel cleans it); the text is cleaned. The
// stylesheet is at "../style.css" because chapter documents lie in "text/".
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
  // Each line that is not blank after trimming becomes one paragraph; blank lines leave no empty
  // paragraph.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = TrimSpaces(rest.substr(0, end));
    // Without a further LF, this line was the last one.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    out += "<p>";
    AppendEscaped(out, line);
    out += "</p>\n";
  }
  out += "</section>\n</body>\n</html>\n";
  return out;
}

// Points readers at EPUB/package.opf; the hrefs in the package and tables are relative to that
// folder.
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

// The magic bytes pick the type, but a cover is given only when Qt can also decode it as that
// type. Bytes that merely begin like a picture give nothing.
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
  // fromRawData wraps `bytes` without copying; the buffer and reader do not outlive this call.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // With detection off, the reader decodes only in the format the magic bytes named.
  reader.setAutoDetectImageFormat(false);
  if (reader.read().isNull()) return std::nullopt;
  return cover;
}

std::string CoverDocument(const Cover& cover, const std::string& title) {
  std::string out = kXhtmlHead;
  out += "<title>";
  AppendEscaped(out, title);
  // The cover page lies beside style.css and the images folder, so both links are relative to the
  // package folder.
  out +=
      "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n"
      "</head>\n<body class=\"cover\">\n<section epub:type=\"cover\">\n<img src=\"" +
      cover.fileName + "\" alt=\"";
  AppendEscaped(out, title);
  out += "\"/>\n</section>\n</body>\n</html>\n";
  return out;
}

// The identifier, title and author are written once here and again in the NCX, which repeats the
// same identifier. The modification time is the current UTC time, so each build of a book differs
// in it.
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
  // This meta points at the manifest item "cover-image" added below.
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
  // The manifest ids c1…cN are the ones the spine lists next, in the same order, after the cover
  // page when there is one.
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
  // One list entry per label, linking to the same file name the manifest gives chapter k.
  for (std::size_t k = 1; k <= labels.size(); ++k) {
    out += "<li><a href=\"text/" + ChapterFileName(k) + "\">";
    AppendEscaped(out, labels[k - 1]);
    out += "</a></li>\n";
  }
  out += "</ol>\n</nav>\n<nav epub:type=\"landmarks\" hidden=\"hidden\">\n<ol>\n";
  // The cover landmark appears only when the package has a cover page.
  if (book.cover) out += "<li><a epub:type=\"cover\" href=\"cover.xhtml\">封面</a></li>\n";
  // No landmark for the table of contents: the navigation document is not
  // in the spine, and links may only lead to documents that are.
  out += "<li><a epub:type=\"bodymatter\" href=\"text/" + ChapterFileName(1) +
         "\">正文</a></li>\n</ol>\n</nav>\n</body>\n</html>\n";
  return out;
}

// A flat (depth 1) NCX whose playOrder follows the chapter numbers, with the same labels and files
// as the navigation document.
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

}  // namespace download::epub
