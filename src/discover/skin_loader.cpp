#include "discover/skin_loader.h"

#include <QLibrary>
#include <QString>
#include <cstdint>

namespace discover {
namespace {

using DetachFunction = std::int32_t (*)(std::uintptr_t handle);

// The kit loaded from its full path, once per run; null until it can be.
QLibrary* LoadedKit(const std::string& skinFolder) {
  static QLibrary* kit = nullptr;
  if (kit) return kit;
  auto* library = new QLibrary(QString::fromStdString(skinFolder + kSkinKitFileName));
  if (!library->load()) {
    delete library;
    return nullptr;
  }
  kit = library;  // stays loaded until the program ends
  return kit;
}

}  // namespace

bool DetachSkin(std::uintptr_t handle, const std::string& skinFolder) {
  if (skinFolder.empty()) return false;
  QLibrary* kit = LoadedKit(skinFolder);
  if (!kit) return false;
  const auto detach = reinterpret_cast<DetachFunction>(kit->resolve("SkinH_DetachEx"));
  return detach && detach(handle) == 0;
}

}  // namespace discover
