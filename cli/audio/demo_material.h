// The built-in demo material.
#pragma once

#include <string>

namespace cli {

// Writes about eight seconds of stereo (32-bit float WAV) to `path`:
// drum-like hits over a sustained chord, then a quiet passage.
void writeDemoMaterial(const std::string& path, int sampleRate = 44100);

}  // namespace cli
