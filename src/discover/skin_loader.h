#pragma once
// The discovery and appearance layer: the skins and, with its window, the
// hot list. This header: loading the skin kit, a library of the program's
// own written to the skin folder, and handing it skins or windows. Uses Qt
// Core to load the library; knows nothing of the windows themselves (a
// window is passed as an opaque handle). GUI thread only. Failure is
// false, never shown: the windows keep their look.

#include <cstdint>
#include <string>

namespace discover {

// The kit's file name in the skin folder.
inline constexpr const char* kSkinKitFileName = "SkinH_EL.dll";

// Takes the skin off the window with `handle` (the window object's address),
// through the kit in `skinFolder`. False when the kit is not there or
// refuses; nothing is written out for this.
bool DetachSkin(std::uintptr_t handle, const std::string& skinFolder);

}  // namespace discover
