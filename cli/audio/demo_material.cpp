/*
 * Builds eight seconds of stereo test audio in memory and writes it as a 32-bit float WAV through
 * AudioWriter. The first six seconds hold a four-note chord with kick, click and snare hits, and
 * the last two hold the chord alone. The noise starts from a fixed state, so every run writes the
 * same samples.
 */
#include "cli/audio/demo_material.h"

#include <vector>

#include "cli/audio/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cli {

void writeDemoMaterial(const std::string& path, int sampleRate) {
  const double rate = sampleRate;
  const double pi = 3.14159265358979323846;
  const auto frames = static_cast<size_t>(8.0 * rate);
  struct {
    std::vector<float> left, right;
  } audio;
  audio.left.assign(frames, 0.0f);
  audio.right.assign(frames, 0.0f);

  uint32_t noiseState = 12345;
  auto noise = [&noiseState] {
    noiseState = noiseState * 1664525u + 1013904223u;
    // Read as signed and divided by 2^31, the state maps to the range -1 up to just under 1.
    return static_cast<double>(static_cast<int32_t>(noiseState)) / 2147483648.0;
  };

  const double chord[] = {220.0, 261.63, 329.63, 440.0};
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const bool quietPassage = t >= 6.0;
    // Sustained chord, slightly detuned between the channels; -30 dB in the quiet passage.
    double padL = 0, padR = 0;
    for (double f : chord) {
      padL += std::sin(2 * pi * f * t);
      padR += std::sin(2 * pi * f * 1.003 * t + 0.5);
    }
    const double padLevel = quietPassage ? 0.004 : 0.05;
    double left = padLevel * padL, right = padLevel * padR;

    if (!quietPassage) {
      // A kick on every beat at 120 BPM: a falling sine thump with a click.
      const double beat = std::fmod(t, 0.5);
      // The phase integrates a frequency of 50 + 60·exp(-30·beat) Hz, so each thump sweeps from
      // 110 Hz down toward 50 Hz while it decays.
      const double thump = std::sin(2 * pi * (50.0 * beat + 60.0 * (1 - std::exp(-beat * 30)) / 30)) * std::exp(-beat * 12);
      const double click = noise() * std::exp(-beat * 400);
      // A snare-like noise burst on the off-beats.
      const double offBeat = std::fmod(t + 0.25, 0.5);
      // Both tests hold only for t from 0.75 to 1.0 within each second, so a burst starts at 0.75
      // s, 1.75 s and so on, each lasting a quarter second.
      const double snare = std::fmod(t, 1.0) >= 0.5 && offBeat < 0.25 ? noise() * std::exp(-offBeat * 25) : 0.0;
      const double hit = 0.85 * thump + 0.3 * click + 0.35 * snare;
      left += hit;
      right += hit;
    }
    audio.left[i] = static_cast<float>(left);
    audio.right[i] = static_cast<float>(right);
  }
  // Peaks at -1 dBFS.
  float loudest = 0.0f;
  for (size_t i = 0; i < frames; ++i) loudest = std::max({loudest, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
  // 0.891 is -1 dB as an amplitude; a loudest sample of 1.4 gives a scale of about 0.636.
  const float scale = 0.891f / loudest;
  for (size_t i = 0; i < frames; ++i) {
    audio.left[i] *= scale;
    audio.right[i] *= scale;
  }
  OutputFile output(path);
  AudioWriter writer(output, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, sampleRate);
  writer.write(audio.left.data(), audio.right.data(), frames);
  writer.finish();
}

}  // namespace cli
