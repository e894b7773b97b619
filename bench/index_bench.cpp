// What a book's chapter index costs to read, and what the bound on it
// (download::kMaxIndexBytes) keeps out: the size of a 100,000-chapter
// book's index, every chapter written, and `tovi-cli shelf scan` over a
// folder holding it, over one just under the bound, and over a 20 GB
// sparse file under an index's name, each timed with its peak memory.
//
//   index_bench [chapters]   (default 100000)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "download/chapter_index.h"
#include "run_program.h"
#include "storage/file_io.h"

namespace {

// A chapter name as long as a long real one: "第12345章 " and ten
// characters of title.
std::string ChapterName(int k) {
  return "第" + std::to_string(k) + "章 星河长歌少年离乡远行";
}

// Writes the index of a book of `chapters`, every chapter recorded; its size.
long long WriteIndex(const std::string& path, int chapters) {
  std::vector<download::ChapterEntry> entries;
  std::map<int, download::ChapterRecord> written;
  for (int k = 1; k <= chapters; ++k) {
    entries.push_back({ChapterName(k), "https://www.example-novels.com/book/123456/" +
                                           std::to_string(10000000 + k) + ".html"});
    written.emplace(k, download::ChapterRecord::Of(std::to_string(k)));
  }
  if (!download::WriteBookIndex(path, {1, "https://www.example-novels.com/book/123456/"}, entries,
                                {}, written)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return static_cast<long long>(storage::ReadFileBytes(path).value_or("").size());
}

// `tovi-cli shelf scan` over `folder` with a shelf of its own; prints the figures.
void Scan(const char* what, const std::string& folder, const std::string& settings) {
  ::unlink((settings.substr(0, settings.rfind('/')) + "/library.db").c_str());
  const bench::ProgramRun run = bench::RunProgram(
      {TOVI_CLI_PATH, "--settings", settings, "shelf", "scan", folder}, "/dev/null", true);
  std::printf("  %-48s %6.2f s, peak memory %7.1f MB (exit %d)\n", what, run.seconds,
              run.peakKb / 1024.0, run.status);
}

}  // namespace

int main(int argc, char** argv) {
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 100000;
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  const std::string settings = root + "/data.ini";
  if (!storage::WriteFileAtomically(settings, "[下载]\r\n")) return 1;

  const std::string real = root + "/real";
  ::mkdir(real.c_str(), 0755);
  const long long size = WriteIndex(real + "/星河  某.ini", chapters);
  std::printf("index of a %d-chapter book, every chapter written: %.1f MB (the bound: %.0f MiB)\n",
              chapters, size / 1e6, download::kMaxIndexBytes / 1048576.0);
  Scan("scan of that index:", real, settings);

  // The same index, padded with lines the reader skips to just under the
  // bound.
  const std::string full = root + "/full";
  ::mkdir(full.c_str(), 0755);
  std::string bytes = storage::ReadFileBytes(real + "/星河  某.ini").value_or("");
  const std::string line = "0=" + std::string(1000, 'x') + "\r\n";
  while (bytes.size() + line.size() <= download::kMaxIndexBytes) bytes += line;
  if (!storage::WriteFileAtomically(full + "/星河  某.ini", bytes)) return 1;
  Scan(("scan of an index of " + std::to_string(bytes.size()) + " bytes:").c_str(), full, settings);

  const std::string sparse = root + "/sparse";
  ::mkdir(sparse.c_str(), 0755);
  const int fd = ::open((sparse + "/巨书  某.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, 20LL << 30) != 0) return 1;
  ::close(fd);
  Scan("scan of a 20 GB sparse file named as an index:", sparse, settings);
  return 0;
}
