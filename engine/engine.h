// The dynamics engine: everything that makes the sound, with no host in it.
//
// It keeps the six normalized parameter values and derives at once, when one
// is set, what the signal path reads: the gain table and threshold level, the
// output gain, the smoothing lengths and coefficients for both modes, the
// trigger role and channel. It owns the level sensor, the smoothed gain, its
// membership of the trigger bus it is given and the meter, and runs the audio
// operation, replacing or adding to the outputs. Every plug-in format and
// tool drives one Engine per instance.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/classic/mappings.h"
#include "engine/classic/parameters.h"
#include "engine/precise/law.h"
#include "engine/precise/path.h"
#include "engine/base/relaxed.h"
#include "engine/classic/sensor.h"
#include "engine/static_curve.h"
#include "engine/bus/trigger_bus.h"

class DenormalFlush;

class Engine {
 public:
  static constexpr int32_t kGainTableSize = ::kGainTableSize;
  // The detector window is 1 ms at this rate (44 samples), whatever rate the
  // engine later runs at.
  static constexpr float kWindowSampleRate = 44100.0f;

  // An engine at `sampleRate` with the default parameter values, a member of
  // `bus` for its whole life (the bus outlives it).
  explicit Engine(triggerbus::Bus& bus, float sampleRate = kWindowSampleRate);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The rate that the next derivation of Attack and Release times uses (a
  // Ratio, Attack or Release value set afterwards); times already derived
  // keep the rate they were derived at.
  // The precise law takes the rate at once, for all its times.
  void setSampleRate(float rate);
  float getSampleRate() const { return sampleRate; }

  // Classic until set otherwise. The precise law's state is made the first
  // time it is chosen, which must come before the audio that uses it.
  void setGainLaw(GainLaw law);
  GainLaw getGainLaw() const { return gainLaw; }
  // The controls beyond the six parameters, for the precise law.
  void setPreciseOptions(const precise::Options& options);
  precise::Law preciseLaw() const { return sharedLaw.load(); }
  // Samples the precise law delays the audio by.
  int32_t latency() const { return gainLaw == GainLaw::kPrecise ? sharedLaw.load().lookahead : 0; }

  // Stores a normalized value (unclamped) and derives what depends on it.
  // Indices outside the parameter table are ignored.
  void setParameter(int32_t index, float value);
  // The stored value, or 0 outside the parameter table.
  float parameter(int32_t index) const;
  void apply(const ParameterSet& values);

  // One block of stereo audio: the outputs are replaced, or the results
  // added to them. Null or non-positive blocks do nothing. With `key` (two
  // channels, neither null) the gain follows the key instead of the input,
  // unless the engine receives from the trigger bus.
  void processReplacing(const float* const* inputs, float* const* outputs, int32_t frames,
                        const float* const* key = nullptr);
  void processAdding(const float* const* inputs, float* const* outputs, int32_t frames,
                     const float* const* key = nullptr);

  // The signal path back to silence (gain 1, empty detectors and delay
  // lines); the parameters stay.
  void reset();

  // The largest output magnitude since the last reading; reading clears it.
  float takeMeter() { return vuValue.exchange(0.0f); }
  // The same for a front end that reads the meter only between its own audio
  // calls, on their thread: a load and a store, without the exchange's lock.
  float takeMeterBetweenBlocks() {
    const float peak = vuValue;
    vuValue = 0.0f;
    return peak;
  }

  // What the signal path derives from the parameters, and the gain it has
  // reached: for meters, pictures and tests.
  struct Derived {
    float thresholdLevel;
    float smallestGain;  // the table's smallest entry
    float outputGain;
    bool expandMode;
    int32_t fallSamples, riseSamples;
    float fallCoefficient, riseCoefficient;
    uint8_t triggerMode;
    int32_t triggerChannel;
    float gain;  // read between audio calls
  };
  Derived derived() const;
  bool peakDetector() const { return attackValue == 0.0f; }
  // The largest power the detector measured since the last call (mean
  // square, or the peak squared), read between audio calls.
  float takeDetectedPower();
  const Sensor& getSensor() const { return *sensor; }
  float gainTableEntry(int32_t i) const { return gainTable[static_cast<size_t>(i)]; }

 private:
  // Counts the engine on the trigger bus for exactly its lifetime, even when
  // construction fails part-way.
  struct BusMembership {
    explicit BusMembership(triggerbus::Bus& bus) : bus(bus) { bus.attachInstance(); }
    ~BusMembership() { bus.detachInstance(); }
    triggerbus::Bus& bus;
  };

  void buildGainTable();
  void updateAttack();
  void updateRelease();
  void setSmoothing(bool falling, int32_t length);
  void decodeTrigger();
  void updatePreciseLaw();

  struct Key {
    const float* left;
    const float* right;
  };
  Key routeKey(const float* inL, const float* inR, int32_t frames, const float* const* key,
               triggerbus::Reading& received);
  template <bool kAdding>
  void processBlock(const float* const* inputs, float* const* outputs, int32_t frames, const float* const* key);
  template <bool kAdding>
  void processClassic(const float* inL, const float* inR, const float* keyL, const float* keyR, float* outL,
                      float* outR, int32_t frames, DenormalFlush& flush);
  template <bool kAdding>
  void processPrecise(const float* inL, const float* inR, const float* keyL, const float* keyR, float* outL,
                      float* outR, int32_t frames, DenormalFlush& flush);

  // Written only by setParameter, except `gain` (the audio operations) and
  // `vuValue` (the audio operations and takeMeter).
  Relaxed<uint8_t> triggerMode{kTriggerNormal};
  Relaxed<int32_t> triggerChannel{0};
  Relaxed<bool> expandMode{false};
  Relaxed<float> gain{1.0f};
  Relaxed<float> thresholdLevel{1.0f};
  Relaxed<float> smallestGain{1.0f};
  Relaxed<float> outputGain{1.0f};
  Relaxed<float> thresholdValue{1.0f};
  Relaxed<float> triggerValue{0.0f};
  Relaxed<float> outputValue{1.0f};
  Relaxed<float> ratioValue{0.5f};
  Relaxed<float> fallCoefficient{0.0f};
  Relaxed<float> riseCoefficient{0.0f};
  Relaxed<float> attackValue{0.5f};
  Relaxed<float> releaseValue{0.5f};
  Relaxed<int32_t> fallSamples{0};
  Relaxed<int32_t> riseSamples{0};
  Relaxed<float> vuValue{0.0f};

  // The precise law: what it derives, its options, and its signal path.
  Relaxed<GainLaw> gainLaw{GainLaw::kClassic};
  precise::SharedLaw sharedLaw;
  precise::Options preciseOptions;
  std::unique_ptr<precise::Path> precisePath;

  BusMembership busMembership;
  Relaxed<float> sampleRate{kWindowSampleRate};
  std::unique_ptr<Sensor> sensor;
  std::array<Relaxed<float>, kGainTableSize> gainTable;
};
