/*
 * Writes a library carried in the program's Qt resources into the skin folder, loads it, and calls
 * functions it exports to put a carried skin on or take one off a window. EnsureSkinKit rewrites
 * the file only when the copy on disk differs by MD5 from the resource. LoadedKit keeps one loaded
 * QLibrary per path for the rest of the run. AttachSkin runs ensure, load, resolve and call in
 * that order; DetachSkin only loads and resolves, so it needs the file already written or the kit
 * already loaded.
 */
#include "discover/skin_loader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLibrary>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

namespace discover {
namespace {

using AttachFunction = std::int32_t (*)(const unsigned char* data, std::int32_t size,
                                        const char* text, std::int32_t hue, std::int32_t saturation,
                                        std::int32_t brightness);
using DetachFunction = std::int32_t (*)(std::uintptr_t handle);

// The kit's image inside the program's resources.
constexpr const char* kKitResource = ":/skins/SkinH_EL.dll";

// A missing resource gives an empty string, which callers take as failure.
std::string ReadResource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The skin folder ends in a separator, so the file name is appended directly.
QString KitPath(const std::string& skinFolder) {
  return QString::fromStdString(skinFolder + kSkinKitFileName);
}

QByteArray Md5(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// The kit loaded from its full path, once per run and path; it stays
// loaded until the program ends. Null until it can be loaded.
QLibrary* LoadedKit(const std::string& skinFolder) {
  // Keyed by full path; entries are never removed, so each library stays loaded.
  static std::map<QString, std::unique_ptr<QLibrary>> loaded;
  const QString path = KitPath(skinFolder);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second.get();
  auto library = std::make_unique<QLibrary>(path);
  // A failed load is not stored, so the next call tries again.
  if (!library->load()) return nullptr;
  return loaded.emplace(path, std::move(library)).first->second.get();
}

}  // namespace

std::string CarriedSkin(int index) {
  if (index < 0 || index >= kSkinCount) return {};
  // Resources are named by the index padded to two digits: index 7 reads ":/skins/07.she".
  return ReadResource(QString(":/skins/%1.she").arg(index, 2, 10, QChar('0')));
}

bool EnsureSkinKit(const std::string& skinFolder) {
  // The folder is the program's private one, checked at start; without it
  // there is no safe place to load a library from, so no skin.
  if (skinFolder.empty()) return false;
  const QByteArray image = QByteArray::fromStdString(ReadResource(kKitResource));
  if (image.isEmpty()) return false;
  const QString path = KitPath(skinFolder);
  {
    QFile existing(path);
    // A copy with the same digest is kept as it is; a missing or unreadable file falls through to
    // a fresh write.
    if (existing.open(QIODevice::ReadOnly) && Md5(existing.readAll()) == Md5(image)) return true;
  }
  QFile::remove(path);
  QFile file(path);
  // A short write removes the partial file, leaving no kit rather than a cut one.
  if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
    file.remove();
    return false;
  }
  return true;
}

bool AttachSkin(const std::string& skinFolder, std::string_view skin, int hue, int saturation,
                int brightness) {
  if (!EnsureSkinKit(skinFolder)) return false;
  QLibrary* kit = LoadedKit(skinFolder);
  if (!kit) return false;
  // The exported function is looked up by name on each call.
  const auto attach = reinterpret_cast<AttachFunction>(kit->resolve("SkinH_AttachRes"));
  if (!attach) return false;
  // Hue is clamped to -180..180 and the other two to -100..100, so a hue of 200 is passed as 180;
  // the kit returning 0 counts as success.
  return attach(reinterpret_cast<const unsigned char*>(skin.data()),
                static_cast<std::int32_t>(skin.size()), nullptr, std::clamp(hue, -180, 180),
                std::clamp(saturation, -100, 100), std::clamp(brightness, -100, 100)) == 0;
}

bool LoadSkin(const std::string& skinFolder, int index) {
  // Checked here too, since an empty skin from CarriedSkin would still reach AttachSkin.
  if (index < 0 || index >= kSkinCount) return false;
  return AttachSkin(skinFolder, CarriedSkin(index));
}

bool DetachSkin(std::uintptr_t handle, const std::string& skinFolder) {
  if (skinFolder.empty()) return false;
  QLibrary* kit = LoadedKit(skinFolder);
  if (!kit) return false;
  const auto detach = reinterpret_cast<DetachFunction>(kit->resolve("SkinH_DetachEx"));
  return detach && detach(handle) == 0;
}

void RemoveSkinKit(const std::string& skinFolder) {
  if (!skinFolder.empty()) QFile::remove(KitPath(skinFolder));
}

}  // namespace discover
