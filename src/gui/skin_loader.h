#pragma once
// The skins: the skin kit (a library built with the program, carried in its
// resources as ":/skins/SkinH_EL.dll") is written to the skin folder, loaded
// from there by its full path once per run, and handed the skin files
// (":/skins/00.she" to ":/skins/11.she", one per item of the skin selector)
// or a window to take the skin off. Uses Qt Core (resources, MD5, loading
// the library); knows nothing of the windows themselves (a window is passed
// by its address). GUI thread only. No failure is ever shown: the windows
// just keep their look.

#include <cstdint>
#include <string>
#include <string_view>

namespace gui {

// The kit's file name in the skin folder.
inline constexpr const char* kSkinKitFileName = "SkinH_EL.dll";
inline constexpr int kSkinCount = 12;

// Applies skin `index` (0 to 11) through the kit in `skinFolder`; false for
// any other index, or when the kit cannot be written, loaded or refuses.
bool LoadSkin(const std::string& skinFolder, int index);

// Makes sure the kit file in `skinFolder` is the carried image (same MD5),
// writing it anew when missing or different. False when it cannot be.
bool EnsureSkinKit(const std::string& skinFolder);

// Hands `skin` (a skin file's bytes) to the kit with the colour shifts (the
// kit clamps them to -180..180 for the hue and -100..100 for the others).
bool AttachSkin(const std::string& skinFolder, std::string_view skin, int hue = 0,
                int saturation = 0, int brightness = 0);

// Takes the skin off the window with `handle` (the window object's address)
// through the kit in `skinFolder`. False when the kit is not there or
// refuses; nothing is written out for this.
bool DetachSkin(const std::string& skinFolder, std::uintptr_t handle);

// Deletes the kit file (the program's end); a failure is ignored.
void RemoveSkinKit(const std::string& skinFolder);

// The carried skin file of `index`; empty for any other index.
std::string CarriedSkin(int index);

}  // namespace gui
