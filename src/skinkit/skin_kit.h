#pragma once
// The skin kit: a library of its own, loaded by the program at run time from
// the skin folder, that gives every window of the process the look of a
// skin file (skin_format.h) through Qt's own means: a style sheet and a
// palette per window. It knows nothing of the program's windows; a window
// is named by its address. GUI thread only. Its two calls, with C linkage:
//
//   SkinH_AttachRes(data, size, text, hue, saturation, brightness)
//     `size` bytes of a skin file at `data`; `text` is not used (null);
//     the shifts (hue -180..180, saturation and brightness -100..100) move
//     every colour of the skin. From then on every window, those made later
//     included, has the skin; a later call replaces it. 0 on success; a file
//     that is not a skin is refused (non-zero) and nothing changes.
//   SkinH_DetachEx(window)
//     Takes the skin off one window (its address as an integer) and keeps
//     it off; the others stay skinned. 0 on success, non-zero when no such
//     window exists.

#include <cstdint>

#if defined(_WIN32)
#define SKINKIT_EXPORT __declspec(dllexport)
#else
#define SKINKIT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
SKINKIT_EXPORT std::int32_t SkinH_AttachRes(const unsigned char* data, std::int32_t size,
                                            const char* text, std::int32_t hue,
                                            std::int32_t saturation, std::int32_t brightness);
SKINKIT_EXPORT std::int32_t SkinH_DetachEx(std::uintptr_t window);
}
