// A file that appears under its name only when complete: written to a
// temporary file beside the target, renamed over it on commit, removed if
// never committed.
#pragma once

#include <string>

namespace cli {

class AtomicFile {
 public:
  // Throws FileError when no file can be created beside `path`.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The open descriptor of the temporary file; whoever takes it closes it.
  int releaseDescriptor();
  void commit();

  // Writes a whole text file.
  static void writeText(const std::string& path, const std::string& content);

 private:
  std::string target, temporary;
  int descriptor = -1;
  bool committed = false;
};

}  // namespace cli
