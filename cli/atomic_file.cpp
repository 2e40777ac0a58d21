/*
 * Creates a uniquely named hidden file in the target's folder and lends its descriptor to a
 * writer. On commit the descriptor is closed and the file renamed over the target. The destructor
 * closes any descriptor still held and removes the temporary unless commit succeeded. writeText
 * runs the whole sequence for one string.
 */
#include "cli/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli/audio_file.h"

namespace cli {

AtomicFile::AtomicFile(std::string path) : target(std::move(path)) {
  const auto slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // "out/a.wav" gives "out/.a.wav.XXXXXX". Staying in the target's folder keeps the rename on one
  // file system.
  temporary = directory + "/." + name + ".XXXXXX";
  descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    temporary.clear();
    throw FileError("cannot write " + target + ": cannot create a file in " + directory);
  }
  // mkstemp makes the file private; give it the permissions of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
  if (descriptor >= 0) close(descriptor);
  if (!committed && !temporary.empty()) std::remove(temporary.c_str());
}

int AtomicFile::releaseDescriptor() {
  const int released = descriptor;
  descriptor = -1;
  return released;
}

void AtomicFile::commit() {
  if (descriptor >= 0) {
    const bool closed = close(descriptor) == 0;
    descriptor = -1;
    if (!closed) throw FileError("cannot write " + target);
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) throw FileError("cannot write " + target);
  committed = true;
}

void AtomicFile::writeText(const std::string& path, const std::string& content) {
  AtomicFile file(path);
  // The FILE stream now owns the descriptor and closes it, so the destructor does not close it a
  // second time.
  FILE* stream = fdopen(file.releaseDescriptor(), "w");
  if (!stream) throw FileError("cannot write " + path);
  const bool written = std::fwrite(content.data(), 1, content.size(), stream) == content.size();
  // fclose runs even after a short fwrite, so the stream is always closed before throwing. Data
  // still buffered is written at fclose, so a full disk can surface there.
  if (std::fclose(stream) != 0 || !written) throw FileError("cannot write " + path + ": the disk may be full");
  file.commit();
}

}  // namespace cli
