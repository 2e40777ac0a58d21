// Where an output goes, decided and checked before any work starts.
//
// A regular file (or a new one) is written to a temporary file in the
// target's folder and renamed over the target when complete, so a failed or
// interrupted run never leaves a partial file; the temporary file is removed
// on failure and on SIGINT, SIGTERM and SIGHUP too. A symbolic link is written
// through to its target (the link stays). A device, FIFO or socket is written
// directly, as is standard output ("-").
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace cli {

struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A temporary file of this process's own, already unlinked (nothing is
// left behind, whatever happens): in TMPDIR, else /tmp, else the working
// folder. Throws FileError with the reason.
int openScratchFile(std::string* folder = nullptr);

class OutputFile {
 public:
  // Throws FileError, with the reason, when the output cannot be written
  // (no such folder, permission denied, a directory).
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The descriptor to write to; the object keeps it open until commit.
  int descriptor() const { return fd; }
  // Whether the destination can seek (a file, not a pipe or a terminal).
  bool seekable() const;
  const std::string& path() const { return target; }
  // As messages name it: the path, or "standard output".
  std::string name() const { return target == "-" ? "standard output" : target; }
  // Completes the file: renames the temporary file over the target.
  void commit();
  // Writes all of `content`.
  void write(const std::string& content);
  // Writes all of `content`, then commits.
  void writeAll(const std::string& content);

  // Writes a whole text file the same way.
  static void writeText(const std::string& path, const std::string& content);

 private:
  std::string target;     // as given
  std::string temporary;  // empty when written directly
  std::string final;      // what the temporary file becomes
  int pendingSlot = -1;   // where the signal handler finds the temporary file
  int fd = -1;
  bool ownsDescriptor = true;
  bool committed = false;
  bool unnamed = false;   // an O_TMPFILE file, named only at commit
};

// Removes pending temporary files when the process is interrupted.
void removeTemporariesOnSignals();

// The process's file-creation mask, read at the first call (at start-up,
// before any thread): new files get 0666 without it, as touch gives them.
mode_t processUmask();

// Whether two paths name the same file: the same inode when both exist, or
// the same place when they do not. "-" is never the same as anything.
bool sameFile(const std::string& a, const std::string& b);

// "permission denied", "no such file or directory": the reason for errno.
std::string reason(int error);

}  // namespace cli
