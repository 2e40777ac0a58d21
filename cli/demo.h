// The built-in demo material.
#pragma once

#include "cli/audio_file.h"

namespace cli {

// About eight seconds of stereo: drum-like hits over a sustained chord, then a
// quiet passage.
StereoAudio demoMaterial(int sampleRate = 44100);

}  // namespace cli
