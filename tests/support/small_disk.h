#pragma once
// A real small file system for tests of what a full disk does: a tmpfs of a
// given size mounted on a fresh folder, filled on demand by a file of its
// own. Mounting needs root (CI runs the tests as root); where it cannot be
// mounted, `why` says so and the test skips with that reason.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    if (!dir_.isValid()) {
      why_ = "no temporary folder to mount on";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir_.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
      why_ = std::string("a small file system cannot be mounted here (") + std::strerror(errno) +
             "): the full-disk tests need root, as CI runs them";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().toLocal8Bit().constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string Root() const { return dir_.path().toStdString(); }
  std::string Path(const std::string& name) const { return Root() + "/" + name; }

  // Takes every free byte but about `leave` (whole pages) with a file of its
  // own, ".filler".
  void Fill(std::size_t leave = 0) {
    const std::string filler = Path(".filler");
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    if (leave > 0) {
      const off_t size = ::lseek(fd, 0, SEEK_END);
      const off_t kept = size > static_cast<off_t>(leave) ? size - static_cast<off_t>(leave) : 0;
      if (::ftruncate(fd, kept) != 0) {
        // The disk stays full: the test then sees more failures, not fewer.
      }
    }
    ::close(fd);
  }
  // Gives back what Fill took.
  void Unfill() { ::unlink(Path(".filler").c_str()); }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
