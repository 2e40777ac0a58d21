#include "cli/output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/output/paths.h"

namespace cli {
namespace {

// Temporary files that exist now, for the signal handler: fixed storage, as
// a handler may not allocate. Jobs on several threads register their own; a
// slot is claimed, filled, then marked ready for the handler.
constexpr int kPendingSlots = 256;
enum SlotState : int { kFree, kClaimed, kReady };
char pendingPaths[kPendingSlots][PATH_MAX];
std::atomic<int> pendingState[kPendingSlots];

// The slot, or -1 when none is free (the file is then not removed on a signal).
int registerPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    int expected = kFree;
    if (!pendingState[slot].compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(pendingPaths[slot], path.c_str(), path.size() + 1);
    pendingState[slot].store(kReady);
    return slot;
  }
  return -1;
}

void unregisterPending(int slot) {
  if (slot >= 0) pendingState[slot].store(kFree);
}

extern "C" void removePendingAndDie(int signal) {
  for (int slot = 0; slot < kPendingSlots; ++slot)
    if (pendingState[slot].load() == kReady) unlink(pendingPaths[slot]);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// Follows symbolic links to the file they end at (which need not exist yet).
std::string throughLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return path;
    target[length] = '\0';
    path = (std::filesystem::path(directoryOf(path)) / target).string();  // an absolute target replaces the folder
  }
  throw FileError("cannot write " + path + ": too many levels of symbolic links");
}

}  // namespace

std::string reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

void removeTemporariesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, removePendingAndDie);
}

OutputFile::OutputFile(std::string path) : target(std::move(path)) {
  if (target == "-") {
    fd = STDOUT_FILENO;
    ownsDescriptor = false;
    return;
  }
  final = throughLinks(target);
  struct stat existing;
  const bool exists = stat(final.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw FileError("cannot write " + target + ": it is a directory");
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device, FIFO or socket: written in place, never replaced.
    fd = open(final.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("cannot write " + target + ": " + reason(errno));
    return;
  }
  const std::string directory = directoryOf(final);
  struct stat folder;
  if (stat(directory.c_str(), &folder) != 0)
    throw FileError("cannot write " + target + ": no folder " + directory + " (" + reason(errno) + ")");
  if (!S_ISDIR(folder.st_mode)) throw FileError("cannot write " + target + ": " + directory + " is not a folder");
  if (exists && access(final.c_str(), W_OK) != 0)
    throw FileError("cannot write " + target + ": " + reason(errno));
  temporary = (std::filesystem::path(directory) / ("." + nameOf(final) + ".XXXXXX")).string();
  // Where the file system allows, the file has no name until it is complete
  // (a process killed outright leaves nothing); it gets the temporary name
  // only to be renamed over the target.
  fd = access("/proc/self/fd", X_OK) == 0 ? open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  unnamed = fd >= 0;
  if (!unnamed) fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    temporary.clear();
    throw FileError("cannot write " + target + ": " + reason(error) + " in " + directory);
  }
  if (!unnamed) pendingSlot = registerPending(temporary);
  // mkstemp makes the file private: give it the mode the target has, or that
  // of a new file.
  mode_t mode;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    mode = 0666 & ~processUmask();
  }
  fchmod(fd, mode);
}

// Read once, before any thread starts: umask can only be read by setting it.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t current = umask(0);
    umask(current);
    return current;
  }();
  return mask;
}

OutputFile::~OutputFile() {
  if (fd >= 0 && ownsDescriptor) close(fd);
  if (!committed && !temporary.empty() && !unnamed) {
    std::remove(temporary.c_str());
    unregisterPending(pendingSlot);
  }
}

bool OutputFile::seekable() const { return lseek(fd, 0, SEEK_CUR) >= 0; }

void OutputFile::commit() {
  if (unnamed) {
    // A name of its own, made unique as mkstemp would, then the rename.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const std::string pattern = temporary;
    int linked = -1;
    for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
      temporary = pattern;
      const int probe = mkstemp(temporary.data());  // a free name, taken over below
      if (probe < 0) break;
      close(probe);
      std::remove(temporary.c_str());
      linked = linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0) throw FileError("cannot write " + target + ": " + reason(errno));
    unnamed = false;
    pendingSlot = registerPending(temporary);
  }
  if (fd >= 0 && ownsDescriptor) {
    const bool closed = close(fd) == 0;
    fd = -1;
    if (!closed) throw FileError("cannot write " + name() + ": " + reason(errno));
  }
  if (!temporary.empty()) {
    if (std::rename(temporary.c_str(), final.c_str()) != 0) throw FileError("cannot write " + target + ": " + reason(errno));
    unregisterPending(pendingSlot);
  }
  committed = true;
}

void OutputFile::write(const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw FileError("cannot write " + name() + ": " + reason(errno));
    done += static_cast<size_t>(written);
  }
}

void OutputFile::writeAll(const std::string& content) {
  write(content);
  commit();
}

void OutputFile::writeText(const std::string& path, const std::string& content) { OutputFile(path).writeAll(content); }

bool sameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat first, second;
  const bool firstExists = stat(a.c_str(), &first) == 0;
  const bool secondExists = stat(b.c_str(), &second) == 0;
  if (firstExists && secondExists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (firstExists != secondExists) return false;
  // Neither exists yet: the same name in the same folder.
  char folderA[PATH_MAX], folderB[PATH_MAX];
  const std::string targetA = throughLinks(a), targetB = throughLinks(b);
  if (!realpath(directoryOf(targetA).c_str(), folderA) || !realpath(directoryOf(targetB).c_str(), folderB))
    return targetA == targetB;
  return std::string(folderA) == folderB && nameOf(targetA) == nameOf(targetB);
}

int openScratchFile(std::string* chosen) {
  const char* tmpdir = std::getenv("TMPDIR");
  int failure = 0;
  for (const char* folder : {tmpdir && *tmpdir ? tmpdir : "/tmp", "/tmp", "."}) {
    std::string name = std::string(folder) + "/sorvex-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      unlink(name.c_str());
      if (chosen) *chosen = folder;
      return fd;
    }
    failure = errno;
  }
  throw FileError("no temporary file: " + reason(failure));
}

}  // namespace cli
