#include "gui/skin_loader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

#ifdef _WIN32
#include <QLibrary>
#include <memory>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "storage/file_io.h"

namespace gui {
namespace {

using AttachFunction = std::int32_t (*)(const unsigned char* data, std::int32_t size,
                                        const char* text, std::int32_t hue, std::int32_t saturation,
                                        std::int32_t brightness);
using DetachFunction = std::int32_t (*)(std::uintptr_t handle);

constexpr const char* kKitResource = ":/skins/SkinH_EL.dll";

QByteArray ReadResource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

std::string KitPath(const std::string& skinFolder) {
  return skinFolder + kSkinKitFileName;
}

QByteArray Md5(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

const QByteArray& CarriedKitMd5() {
  static const QByteArray md5 = Md5(ReadResource(kKitResource));
  return md5;
}

#ifndef _WIN32
// The kit file opened for loading: opened without following a link, and
// only when it is a regular file of this user with no other name, so that
// no one else can change it between the check and the load. Holds the open
// file; what is hashed and what is loaded are read from it.
class OpenKit {
 public:
  explicit OpenKit(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
                     st.st_nlink != 1 || st.st_size > 64 * 1024 * 1024)) {
      Close();
    }
  }
  ~OpenKit() { Close(); }
  OpenKit(const OpenKit&) = delete;
  OpenKit& operator=(const OpenKit&) = delete;

  bool IsCarriedKit() const {
    if (fd_ < 0 || CarriedKitMd5().isEmpty()) return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[65536];
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
      if (n < 0) return false;
      if (n == 0) break;
      hash.addData(QByteArrayView(buffer, n));
      offset += n;
    }
    return hash.result() == CarriedKitMd5();
  }

  // Loads the library from this open file (not from its name, which may
  // name another file by now).
  void* Load() const {
    if (fd_ < 0) return nullptr;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

bool KitInPlace(const std::string& path) {
  return OpenKit(path).IsCarriedKit();
}

// The kit loaded once per run and folder; it stays loaded until the program
// ends. Null until it can be loaded.
void* LoadedKit(const std::string& skinFolder) {
  static std::map<std::string, void*> loaded;
  if (auto it = loaded.find(skinFolder); it != loaded.end()) return it->second;
  const OpenKit kit(KitPath(skinFolder));
  if (!kit.IsCarriedKit()) return nullptr;
  void* library = kit.Load();
  if (!library) return nullptr;
  return loaded.emplace(skinFolder, library).first->second;
}

void* Resolve(void* kit, const char* name) {
  return ::dlsym(kit, name);
}
#else
bool KitInPlace(const std::string& path) {
  QFile existing(QString::fromStdString(path));
  return existing.open(QIODevice::ReadOnly) && Md5(existing.readAll()) == CarriedKitMd5();
}

QLibrary* LoadedKit(const std::string& skinFolder) {
  static std::map<std::string, std::unique_ptr<QLibrary> > loaded;
  if (auto it = loaded.find(skinFolder); it != loaded.end()) return it->second.get();
  if (!KitInPlace(KitPath(skinFolder))) return nullptr;
  auto library = std::make_unique<QLibrary>(QString::fromStdString(KitPath(skinFolder)));
  if (!library->load()) return nullptr;
  return loaded.emplace(skinFolder, std::move(library)).first->second.get();
}

void* Resolve(QLibrary* kit, const char* name) {
  return reinterpret_cast<void*>(kit->resolve(name));
}
#endif

}  // namespace

std::string CarriedSkin(int index) {
  if (index < 0 || index >= kSkinCount) return {};
  return ReadResource(QString(":/skins/%1.she").arg(index, 2, 10, QChar('0'))).toStdString();
}

bool EnsureSkinKit(const std::string& skinFolder) {
  // The folder is the program's private one, checked at start; without it
  // there is no safe place to load a library from, so no skin.
  if (skinFolder.empty()) return false;
  const QByteArray image = ReadResource(kKitResource);
  if (image.isEmpty()) return false;
  const std::string path = KitPath(skinFolder);
  if (KitInPlace(path)) return true;
  // Anything else under the kit's name (another file, a link, a file with a
  // second name or of another user) is replaced, never written through.
  return storage::WriteFileAtomically(path, std::string_view(image.constData(), image.size())).ok();
}

bool AttachSkin(const std::string& skinFolder, std::string_view skin, int hue, int saturation,
                int brightness) {
  if (!EnsureSkinKit(skinFolder)) return false;
  auto* kit = LoadedKit(skinFolder);
  if (!kit) return false;
  const auto attach = reinterpret_cast<AttachFunction>(Resolve(kit, "SkinH_AttachRes"));
  if (!attach) return false;
  return attach(reinterpret_cast<const unsigned char*>(skin.data()),
                static_cast<std::int32_t>(skin.size()), nullptr, hue, saturation, brightness) == 0;
}

bool LoadSkin(const std::string& skinFolder, int index) {
  if (index < 0 || index >= kSkinCount) return false;
  return AttachSkin(skinFolder, CarriedSkin(index));
}

bool DetachSkin(const std::string& skinFolder, std::uintptr_t handle) {
  if (skinFolder.empty()) return false;
  auto* kit = LoadedKit(skinFolder);
  if (!kit) return false;
  const auto detach = reinterpret_cast<DetachFunction>(Resolve(kit, "SkinH_DetachEx"));
  return detach && detach(handle) == 0;
}

void RemoveSkinKit(const std::string& skinFolder) {
  if (!skinFolder.empty()) storage::RemoveFile(KitPath(skinFolder));
}

}  // namespace gui
