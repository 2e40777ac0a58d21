// The command-line tool's test fixture: runs the built program on small
// generated files, and drives the plug-in by hand through its record as a
// reference.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vst/aeffect.h"

namespace {

// Outcome of one run of the tool: the exit status, or -1 when the process did not exit normally,
// and everything it wrote to standard output and standard error.
struct Result {
  int exitCode;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in the buffer in place, so dir takes the created folder's real
  // name; if creation fails, the ASSERT returns early and dir stays empty.
  void SetUp() override {
    char pattern[] = "/tmp/sorvex-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // The arguments go through the shell unquoted, so a path holding spaces must be quoted by the
  // caller; standard input comes from /dev/null, so a command that reads it sees end of file
  // rather than waiting.
  Result run(const std::string& arguments) const {
    const std::string command = std::string(SORVEX_CLI_PATH) + " " + arguments + " >'" + path("stdout") + "' 2>'" +
                                path("stderr") + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("stdout")), slurp(path("stderr"))};
  }

  // A shell command line, with $S the tool and $D the test's folder.
  Result shell(const std::string& script) const {
    // The script is wrapped in single quotes, so it must not contain a single quote itself; the
    // scripts here use double quotes and $S, $D instead.
    const std::string command = "S='" + std::string(SORVEX_CLI_PATH) + "' D='" + dir + "' bash -c '" + script +
                                "' >'" + path("stdout") + "' 2>'" + path("stderr") + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("stdout")), slurp(path("stderr"))};
  }

  static std::string slurp(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Writes an interleaved file.
  void writeFile(const std::string& name, const std::vector<float>& interleaved, int channels, int rate = 44100,
                 int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) const {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The frame count is size / channels, so trailing samples that do not fill a whole frame are
    // not written.
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
  }

  // Every sample of a file, read until its end (a length in the header,
  // as in a FLAC written to a pipe, may be missing).
  std::vector<float> readFile(const std::string& name, SF_INFO* infoOut = nullptr) const {
    SF_INFO info{};
    SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << name;
    if (!file) return {};
    // The chunk holds 65536 frames of every channel; only got * channels samples of it are
    // appended, so a short last read adds no stale data.
    std::vector<float> samples, chunk(static_cast<size_t>(65536 * info.channels));
    for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), 65536)) > 0;)
      samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close(file);
    if (infoOut) *infoOut = info;
    return samples;
  }

  // Only the files a test made itself are left in the folder.
  std::vector<std::string> hiddenFiles() const {
    std::vector<std::string> names;
    // Collects entries whose names start with a dot, other than . and .., which is where leftover
    // temporary files would show.
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* entry = readdir(d))
        if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
          names.push_back(entry->d_name);
      closedir(d);
    }
    return names;
  }

  static std::vector<float> stereoSignal(size_t frames, float scale = 0.8f) {
    std::vector<float> interleaved(frames * 2);
    // A fixed seed makes every call return the same samples, so the tool's output and the
    // hand-driven reference see identical input.
    uint32_t state = 99;
    for (size_t i = 0; i < frames; ++i) {
      state = state * 1664525u + 1013904223u;
      // The level alternates every 4410 frames (0.1 s at 44100 Hz): frames 0 to 4409 at full
      // level, 4410 to 8819 at 0.05, and so on.
      const float envelope = (i / 4410) % 2 ? 0.05f : 1.0f;
      interleaved[2 * i] = scale * envelope * std::sin(0.03f * i);
      // The state read as a signed 32-bit number divided by 2^31 gives noise in [-1, 1).
      interleaved[2 * i + 1] = scale * envelope * (static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f);
    }
    return interleaved;
  }

  std::string dir;
};

// The plug-in driven by hand through its record, as a reference.
class RecordHost {
 public:
  RecordHost() {
    library = dlopen(SORVEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
  }
  ~RecordHost() { dlclose(library); }
  AEffect* open(const std::vector<std::pair<int32_t, float>>& values, int32_t block) {
    // The host callback answers only audioMasterVersion, with 2400, and 0 to every other request.
    AEffect* e = entry([](AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) -> intptr_t {
      return opcode == audioMasterVersion ? 2400 : 0;
    });
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, effSetBlockSize, 0, block, nullptr, 0.0f);
    // The parameters are set before effMainsChanged switches processing on, so they are already in
    // place for the first block.
    for (auto [index, value] : values) e->setParameter(e, index, value);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    return e;
  }
  static void close(AEffect* e) { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }

 private:
  void* library;
  AEffect* (*entry)(audioMasterCallback);
};

// Renders interleaved stereo through `effect` in blocks; with a sender, the key
// goes through it first in every block.
inline std::vector<float> renderByHand(AEffect* effect, const std::vector<float>& interleaved, int32_t block,
                                AEffect* sender = nullptr, const std::vector<float>* key = nullptr) {
  const size_t frames = interleaved.size() / 2;
  std::vector<float> out(interleaved.size());
  std::vector<float> l(block), r(block), ol(block), or_(block), kl(block), kr(block);
  for (size_t start = 0; start < frames; start += block) {
    // The last block may be short: 30000 frames in blocks of 256 make 117 full blocks and a final
    // one of 48.
    const auto n = static_cast<int32_t>(std::min<size_t>(block, frames - start));
    for (int32_t i = 0; i < n; ++i) {
      l[i] = interleaved[2 * (start + i)];
      r[i] = interleaved[2 * (start + i) + 1];
      // Past the end of a shorter key the sender gets silence, which pads the key to the input's
      // length.
      const bool inKey = key && 2 * (start + i) < key->size();
      kl[i] = inKey ? (*key)[2 * (start + i)] : 0.0f;
      kr[i] = inKey ? (*key)[2 * (start + i) + 1] : 0.0f;
    }
    if (sender) {
      float* in[2] = {kl.data(), kr.data()};
      float* o[2] = {ol.data(), or_.data()};
      // The sender writes into the same buffers as the effect, so its audio is discarded; the
      // effect's call below overwrites them.
      sender->processReplacing(sender, in, o, n);
    }
    float* in[2] = {l.data(), r.data()};
    float* o[2] = {ol.data(), or_.data()};
    effect->processReplacing(effect, in, o, n);
    for (int32_t i = 0; i < n; ++i) {
      out[2 * (start + i)] = ol[i];
      out[2 * (start + i) + 1] = or_[i];
    }
  }
  return out;
}

}  // namespace
