/*
 * Packs a book's chapters and small documents into an EPUB zip through libzip. Each chapter is
 * deflated once and parked in a temporary spool file until the end. The Add calls take chapters
 * strictly in number order, append their deflated bytes to the spool, and record a SpoolPiece
 * (offset, sizes, CRC) and a label for each. Commit runs Write once: it builds the package,
 * navigation, NCX and cover documents from the labels, opens an archive on ArchiveSinkCallback,
 * and adds the fixed entries plus one SpoolPieceCallback source per chapter. zip_close then pulls
 * them all through the sink into the ReplacingFileWriter. Any failure goes through Impl::Fail and
 * makes the writer refuse every later call.
 */
#include "download/epub_writer.h"

#include <zip.h>
#include <zlib.h>

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "download/epub_documents.h"
#include "storage/file_io.h"

namespace download {
namespace {

using namespace epub;

const char* const kNoChapters = "书里没有章节";
const char* const kCannotCreate = "无法创建书籍文件";
const char* const kSpoolFailed = "无法写入临时文件";
const char* const kZipFailed = "无法写成 EPUB 文件：";
const char* const kOutOfOrder = "章节顺序错乱";

// RFC 4122's namespace for names that are URLs.
const char* const kUrlNamespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// ---- libzip sources ----------------------------------------------------

// The archive's side: libzip writes the book through a ReplacingFileWriter,
// seeking back to fill in each entry's header. The book does not exist
// before, as far as libzip is concerned: it never reads it. The sink owns
// the writer; a rollback ends it (the temporary file goes).
struct ArchiveSink {
  // The owned book writer. It is null after Fail, after a rollback or after a finished Write, and
  // each callback checks for that before use.
  std::unique_ptr<storage::ReplacingFileWriter> out;
  std::uint64_t position = 0;
  // position counts the bytes handed over, pending ones included. size is the highest position
  // reached: the end that SEEK_END uses and the limit for seeks.
  std::uint64_t size = 0;
  // libzip writes an entry's header, its data and the directory in many
  // small pieces: they go to the file a megabyte at a time.
  std::string pending;
  zip_error_t error{};
  // Only the first file failure is kept, since FileFailure fills this only while it is empty.
  // Write prefers it to libzip's message.
  std::string reason;  // the system's, when the book's file failed

  // Writes the buffered bytes at the file's current position and empties the buffer even when the
  // write fails. It must run before each seek, or those bytes would land at the new position.
  bool Flush() {
    if (pending.empty()) return true;
    const bool written = out && out->Write(pending);
    pending.clear();
    return written;
  }
};

// A threshold, not a cap: a single write may carry the buffer past it before it is flushed.
constexpr std::size_t kSinkBuffer = 1 << 20;

// Reports a failure of the book's file: the writer's own message is saved for the user, and libzip
// gets only its code.
zip_int64_t FileFailure(ArchiveSink& sink, int code) {
  if (sink.out && sink.reason.empty()) sink.reason = sink.out->Error();
  zip_error_set(&sink.error, code, 0);
  return -1;
}

// Sets a libzip error and returns -1, which libzip takes as failure from a source callback.
zip_int64_t Failure(zip_error_t& error, int code, int system = 0) {
  zip_error_set(&error, code, system);
  return -1;
}

// A write-only libzip source over the sink. BEGIN_WRITE starts from an empty file, and
// COMMIT_WRITE or ROLLBACK_WRITE ends it.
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
      sink.pending.clear();
      return 0;
    case ZIP_SOURCE_WRITE:
      if (!sink.out) return FileFailure(sink, ZIP_ER_WRITE);
      // Bytes are buffered first, so position can run ahead of the file. Example: writes of 400,
      // 400 and 400 KiB leave 800 KiB pending after the second; the third brings the buffer to
      // 1200 KiB, at least kSinkBuffer, so all of it is written, and position is 1200 KiB.
      sink.pending.append(static_cast<const char*>(data), length);
      if (sink.pending.size() >= kSinkBuffer && !sink.Flush()) {
        return FileFailure(sink, ZIP_ER_WRITE);
      }
      sink.position += length;
      if (sink.position > sink.size) sink.size = sink.position;
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      const auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink.error);
      if (seek == nullptr) return -1;
      // An unknown whence gives base -1, which is turned away below.
      const std::int64_t base = seek->whence == SEEK_SET ? 0
                                : seek->whence == SEEK_CUR
                                    ? static_cast<std::int64_t>(sink.position)
                                : seek->whence == SEEK_END ? static_cast<std::int64_t>(sink.size)
                                                           : -1;
      const std::int64_t target = base + seek->offset;
      // No seek past the end, as that would leave a gap the file never got. Example: with size
      // 1000, SEEK_END with offset -30 gives 970, accepted; SEEK_CUR with +10 from 995 gives 1005,
      // refused.
      if (base < 0 || target < 0 || static_cast<std::uint64_t>(target) > sink.size) {
        return Failure(sink.error, ZIP_ER_INVAL);
      }
      if (!sink.Flush()) return FileFailure(sink, ZIP_ER_WRITE);
      if (!sink.out || !sink.out->Seek(static_cast<std::uint64_t>(target))) {
        return FileFailure(sink, ZIP_ER_SEEK);
      }
      sink.position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink.position);
    case ZIP_SOURCE_COMMIT_WRITE:
      // The last buffered bytes go out before the writer commits and puts the book in place.
      if (!sink.Flush() || !sink.out || !sink.out->Commit()) {
        return FileFailure(sink, ZIP_ER_WRITE);
      }
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      sink.pending.clear();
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

// One chapter document, deflated: a stretch of the spool file. libzip
// copies it into the book as it stands, trusting the sizes and CRC given.
struct SpoolPiece {
  // Every piece shares Impl's spool, and Write sets this pointer.
  std::FILE* spool = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;          // in the spool: deflated
  std::uint64_t documentSize = 0;  // the document itself
  std::uint32_t crc = 0;           // the document's
  // How much of the piece libzip has read. OPEN sets it back to 0, so the piece can be read again
  // from its start.
  std::uint64_t read = 0;
  std::time_t made = 0;
  zip_error_t error{};
};

// `bytes` as raw deflate, at zlib's usual level; empty when zlib fails.
std::string Deflated(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out.resize(done ? stream.total_out : 0);
  deflateEnd(&stream);
  return out;
}

// Seeks with the platform's call that takes a 64-bit or off_t offset rather than a long.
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
      // The request is clamped to what is left of the piece, and 0 tells libzip the piece is done.
      // Example: size 5000, read 4096, length 4096 gives wanted 904.
      const std::uint64_t wanted = std::min<std::uint64_t>(length, piece.size - piece.read);
      if (wanted == 0) return 0;
      // Seeks before every read, because one FILE* serves every piece and its position cannot be
      // relied on between reads.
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
      // size and crc are the document's own, comp_size is its deflated stretch of the spool, and
      // mtime is the single time Write gives every chapter.
      stat->size = piece.documentSize;
      stat->comp_size = piece.size;
      stat->comp_method = ZIP_CM_DEFLATE;
      stat->crc = piece.crc;
      stat->mtime = piece.made;
      stat->valid |=
          ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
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

// libzip reads the bytes when the archive closes, so the string must stay alive until zip_close;
// freep 0 keeps libzip from freeing it.
bool AddBuffer(zip_t* archive, const char* name, const std::string& bytes, bool compress = true) {
  return AddEntry(archive, name, zip_source_buffer(archive, bytes.data(), bytes.size(), 0),
                  compress);
}

}  // namespace

// part.offset holds the chapter number, not a byte offset. size and CRC are those of the
// undeflated document, as the zip entry needs them.
EpubChapterDocument PrepareEpubDocument(std::size_t number, std::string_view name,
                                        std::string_view document) {
  return {.label = ChapterLabel(name, number),
          .part = {.offset = number, .size = document.size(), .crc = Crc32(document)},
          .deflated = Deflated(document)};
}

// The label is made once for the heading inside the document and again, the same way, for the
// tables of contents.
EpubChapterDocument PrepareEpubChapter(std::size_t number, std::string_view name,
                                       std::string_view text) {
  return PrepareEpubDocument(number, name, ChapterDocument(ChapterLabel(name, number), text));
}

// Title and author are joined with a newline, so title "ab" with author "c" names a different book
// from "a" with "bc".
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

// pieces[k - 1] and labels[k - 1] both belong to chapter k.
struct EpubWriter::Impl {
  std::string path;
  EpubDetails details;
  ArchiveSink sink;  // holds the book's writer
  std::FILE* spool = nullptr;
  std::uint64_t spoolSize = 0;
  std::vector<std::string> labels;
  std::vector<SpoolPiece> pieces;
  // good drops to false for good at the first failure. committed makes Commit run Write at most
  // once.
  bool good = true;
  bool committed = false;
  std::string error;
  BookPart lastPart;

  // Returns false so callers can write return Fail(...). Dropping sink.out ends the book's writer,
  // so path keeps what it held.
  bool Fail(std::string why) {
    good = false;
    error = std::move(why);
    sink.out.reset();
    return false;
  }
  bool Add(EpubChapterDocument document);
  bool Write();
};

EpubWriter::EpubWriter(std::string path, EpubDetails details) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->details = std::move(details);
  // The temporary book file is made now, so a folder that cannot take it
  // shows before any chapter is read; an empty write only reports that.
  impl_->sink.out = std::make_unique<storage::ReplacingFileWriter>(impl_->path);
  if (!impl_->sink.out->Write({})) {
    impl_->Fail(kCannotCreate + ("：" + impl_->sink.out->Error()));
    return;
  }
  // std::tmpfile makes a file that is removed once it is closed.
  impl_->spool = std::tmpfile();
  if (impl_->spool == nullptr) impl_->Fail(kSpoolFailed);
}

// sink.out goes with impl_, so a writer that was never committed leaves path untouched.
EpubWriter::~EpubWriter() {
  if (impl_->spool != nullptr) std::fclose(impl_->spool);
}

// The number is one more than the chapters already added, so Add's order check passes here.
bool EpubWriter::AddChapter(std::string_view name, std::string_view text) {
  Impl& d = *impl_;
  if (!d.good || d.committed) return false;
  return d.Add(PrepareEpubChapter(d.labels.size() + 1, name, text));
}

bool EpubWriter::AddChapterDocument(std::string_view name, std::string_view document) {
  Impl& d = *impl_;
  if (!d.good || d.committed) return false;
  return d.Add(PrepareEpubDocument(d.labels.size() + 1, name, document));
}

// Unlike the two calls above, here the number comes from the caller, and Add checks it.
bool EpubWriter::AddPrepared(EpubChapterDocument document) {
  Impl& d = *impl_;
  if (!d.good || d.committed) return false;
  return d.Add(std::move(document));
}

const BookPart& EpubWriter::LastPart() const {
  return impl_->lastPart;
}

bool EpubWriter::Impl::Add(EpubChapterDocument document) {
  // Example: after 3 chapters only offset 4 is taken; offset 5 fails the whole writer.
  if (document.part.offset != labels.size() + 1) return Fail(kOutOfOrder);
  if (document.deflated.empty()) return Fail(kSpoolFailed);
  const std::string& bytes = document.deflated;
  // Chapters are appended one after another, so spoolSize before the write is this piece's offset.
  if (std::fwrite(bytes.data(), 1, bytes.size(), spool) != bytes.size()) {
    return Fail(kSpoolFailed);
  }
  SpoolPiece piece;
  piece.offset = spoolSize;
  piece.size = bytes.size();
  piece.documentSize = document.part.size;
  piece.crc = document.part.crc;
  pieces.push_back(piece);
  spoolSize += bytes.size();
  labels.push_back(std::move(document.label));
  lastPart = document.part;
  return true;
}

bool EpubWriter::Impl::Write() {
  if (labels.empty()) return Fail(kNoChapters);
  // C requires a flush or seek between writing a stream and reading it back; the flush also
  // reports a write that failed late.
  if (std::fflush(spool) != 0) return Fail(kSpoolFailed);

  BookParts book;
  book.title = std::string(TrimSpaces(CleanText(details.title)));
  if (book.title.empty()) book.title = kUntitled;
  book.author = std::string(TrimSpaces(CleanText(details.author)));
  book.link = std::string(TrimSpaces(CleanText(details.sourceLink)));
  // The identifier comes from the cleaned link, title and author, so the same book always gets the
  // same one.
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
  // Without a cover, coverPage and coverPath stay empty and are never added.
  const std::string coverPage = book.cover ? CoverDocument(*book.cover, book.title) : "";
  const std::string coverPath = book.cover ? "EPUB/" + book.cover->fileName : "";

  zip_error_init(&sink.error);
  zip_error_t openError;
  zip_error_init(&openError);
  // The archive writes only through the sink. ZIP_TRUNCATE starts from nothing, which matches the
  // sink's STAT answer that no file exists.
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
  // The cover picture is stored, not deflated, straight from details.coverBytes, which outlives
  // zip_close.
  if (added && book.cover) {
    added = AddBuffer(archive, coverPath.c_str(), details.coverBytes, false) &&
            AddBuffer(archive, "EPUB/cover.xhtml", coverPage);
  }
  // Every chapter gets the same modification time.
  const std::time_t now = std::time(nullptr);
  for (std::size_t k = 1; added && k <= pieces.size(); ++k) {
    SpoolPiece& piece = pieces[k - 1];
    // The pieces vector no longer grows once committed, so &piece stays valid until zip_close
    // reads it.
    piece.spool = spool;
    piece.made = now;
    const std::string name = "EPUB/text/" + ChapterFileName(k);
    added = AddEntry(archive, name.c_str(),
                     zip_source_function(archive, SpoolPieceCallback, &piece), true);
  }
  // zip_close reads every source, the chapters through SpoolPieceCallback, and writes and commits
  // the book through the sink.
  const bool closed = added && zip_close(archive) == 0;
  // The message is taken before zip_discard frees the archive and its error.
  const std::string why = closed ? "" : zip_error_strerror(zip_get_error(archive));
  if (!closed) zip_discard(archive);  // also when zip_close failed: it keeps the archive
  for (SpoolPiece& piece : pieces) zip_error_fini(&piece.error);
  zip_error_fini(&sink.error);
  // The file's own reason, when there is one, says more than libzip's message.
  if (!closed) return Fail(kZipFailed + (sink.reason.empty() ? why : sink.reason));
  // On success the writer has already committed, so it is only released here.
  sink.out.reset();
  return true;
}

bool EpubWriter::Commit() {
  Impl& d = *impl_;
  // committed is set before Write runs, so a failed Commit cannot be retried.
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
  // && stops adding at the first failure and skips Commit; Error then says why.
  for (const EpubChapter& chapter : book.chapters) {
    good = good && writer.AddChapter(chapter.name, chapter.text);
  }
  good = good && writer.Commit();
  if (!good && error != nullptr) *error = writer.Error();
  return good;
}

}  // namespace download
