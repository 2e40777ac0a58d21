// Fuzzes the tool's reading paths with damaged and odd input, through the
// same functions the tool's commands call. The first byte of an input
// chooses what the rest becomes:
//   0  an audio file, measured as `sorvex analyze` does: libsndfile's readers
//      (WAV, FLAC, Ogg, AIFF, CAF, ... told apart by their headers) as the
//      tool drives them, its own checks of what a header declares, the
//      damage report, the level and loudness meters;
//   1  an audio file, rendered through Sorvex's engine into a float WAV as
//      `sorvex render` does: the same reading, the block loop, the writer;
//   2  two files, an input and a key (split where the second byte says, in
//      255ths of the rest),
//      rendered with the key, as `render --key` does;
//   3  file and folder names, one a line, created in a folder that the
//      batch's planning walks recursively, as `render DIR -o OUT -r` does
//      (a '/' makes a subfolder; names stay inside the folder).
// Refusals (exceptions with a reason) are the expected outcome of most
// inputs; a crash, a sanitizer report or a hang is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/render/batch.h"
#include "cli/render/render_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, emptied after every input and removed at
// exit.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "sorvex-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return fs::path(name);
  }();
  return folder;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
  const fs::path path = scratch() / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

void render(const std::string& input, const std::string& key) {
  cli::Options options;
  options.keyPath = key;
  options.allowDamaged = true;
  cli::RenderHooks hooks;
  hooks.measureLoudness = true;
  hooks.warn = [](const std::string&) {};
  hooks.note = [](const std::string&) {};
  cli::renderFile(nullptr, options, input, (scratch() / "out.wav").string(), "", options.settings, hooks);
}

// Names from the fuzzer, kept inside the folder: no empty or ".." parts.
void createNames(const std::string& text) {
  const fs::path root = scratch() / "in";
  fs::create_directories(root);
  size_t start = 0;
  for (int count = 0; start <= text.size() && count < 64; ++count) {
    const size_t end = std::min(text.find('\n', start), text.size());
    fs::path path = root;
    std::string part;
    for (size_t i = start; i <= end; ++i) {
      const char c = i < end ? text[i] : '/';
      if (c != '/') {
        part += c == '\0' ? '_' : c;
        continue;
      }
      if (!part.empty() && part != "." && part != "..") path /= part.substr(0, 200);
      part.clear();
    }
    start = end + 1;
    if (path == root) continue;
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary) << "RIFF";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: {
        cli::RenderHooks hooks;
        hooks.warn = [](const std::string&) {};
        cli::analyzeFile(writeFile("in.audio", rest), true, {}, hooks);
        break;
      }
      case 1:
        render(writeFile("in.audio", rest), "");
        break;
      case 2: {
        // The second byte: where the input ends and the key begins, in
        // 255ths of the rest.
        if (rest.empty()) break;
        const size_t split = (rest.size() - 1) * static_cast<uint8_t>(rest[0]) / 255;
        render(writeFile("in.audio", rest.substr(1, split)), writeFile("key.audio", rest.substr(1 + split)));
        break;
      }
      case 3:
        createNames(rest);
        cli::planBatch({(scratch() / "in").string()}, true, (scratch() / "out").string(), "{name}.{ext}", "");
        break;
    }
  } catch (const std::exception&) {
    // A refusal, with its reason: what damaged input should get.
  }
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(scratch(), ignored)) fs::remove_all(entry.path(), ignored);
  return 0;
}
