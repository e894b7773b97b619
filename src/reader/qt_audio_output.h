#pragma once
// The desktop's audio output through Qt Multimedia (PulseAudio or PipeWire
// here). Lives on the thread that made it, which needs a Qt event loop.

#include <memory>

#include "reader/audio_output.h"

namespace reader {

// The default output device; one whose Open fails when there is none.
std::unique_ptr<AudioOutput> MakeDesktopAudioOutput();

}  // namespace reader
