/*
 * Gives libsndfile a file interface over one descriptor, caching reads in a read-ahead window and
 * gathering contiguous writes in a pending run, each up to 1 MiB. All callbacks share one
 * position. Reads flush pending bytes first so pread sees them, and writes drop the window so it
 * cannot hold stale bytes. The first write error's errno is kept, and every later flush then
 * reports failure.
 */
#include "cli/audio/buffered_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cli {

BufferedFile::BufferedFile(int descriptor) : fd(descriptor) { pending.reserve(kBufferSize); }

BufferedFile::~BufferedFile() { flush(); }

SF_VIRTUAL_IO BufferedFile::callbacks() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<BufferedFile*>(user)->length(); };
  io.seek = [](sf_count_t offset, int whence, void* user) { return static_cast<BufferedFile*>(user)->seek(offset, whence); };
  io.read = [](void* data, sf_count_t count, void* user) { return static_cast<BufferedFile*>(user)->read(data, count); };
  io.write = [](const void* data, sf_count_t count, void* user) {
    return static_cast<BufferedFile*>(user)->write(data, count);
  };
  io.tell = [](void* user) { return static_cast<BufferedFile*>(user)->position; };
  return io;
}

bool BufferedFile::flush() {
  size_t done = 0;
  while (done < pending.size()) {
    // pwrite writes at the pending run's own offset and leaves the shared position alone. An EINTR
    // is retried, and a run that fails stays pending.
    const ssize_t written = pwrite(fd, pending.data() + done, pending.size() - done,
                                   static_cast<off_t>(writeStart + static_cast<sf_count_t>(done)));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of nothing is a full disk, which pwrite reports without errno.
      if (!failed) error = written < 0 ? errno : ENOSPC;
      failed = true;
      errno = error;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  writeStart += static_cast<sf_count_t>(pending.size());
  pending.clear();
  return !failed;
}

sf_count_t BufferedFile::length() {
  // Flushed first, so the size includes bytes still pending.
  flush();
  struct stat status;
  return fstat(fd, &status) == 0 ? static_cast<sf_count_t>(status.st_size) : -1;
}

sf_count_t BufferedFile::seek(sf_count_t offset, int whence) {
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = position;
  if (whence == SEEK_END) base = length();
  // Seeking past the end is allowed; only a negative result is refused, with -1.
  if (base + offset < 0) return -1;
  position = base + offset;
  return position;
}

sf_count_t BufferedFile::read(void* data, sf_count_t count) {
  if (!pending.empty() && !flush()) return 0;
  auto* out = static_cast<char*>(data);
  sf_count_t done = 0;
  while (done < count) {
    const sf_count_t end = readStart + static_cast<sf_count_t>(readAhead.size());
    // Bytes inside the window are copied out. Otherwise the window is refilled with up to 1 MiB
    // from the position, and an error or the end of the file stops the loop with a short count.
    if (position >= readStart && position < end) {
      const sf_count_t take = std::min(count - done, end - position);
      std::memcpy(out + done, readAhead.data() + (position - readStart), static_cast<size_t>(take));
      done += take;
      position += take;
      continue;
    }
    readAhead.resize(kBufferSize);
    ssize_t got;
    do {
      got = pread(fd, readAhead.data(), kBufferSize, static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    readAhead.resize(got > 0 ? static_cast<size_t>(got) : 0);
    readStart = position;
    if (got <= 0) break;
  }
  return done;
}

sf_count_t BufferedFile::write(const void* data, sf_count_t count) {
  readAhead.clear();
  // A write that does not continue the pending run flushes it and starts a new run here. An
  // example is 100 bytes pending from 0, then a seek back to 0 to patch a header.
  if (position != writeStart + static_cast<sf_count_t>(pending.size())) {
    if (!flush()) return 0;
    writeStart = position;
  }
  const auto* in = static_cast<const char*>(data);
  pending.insert(pending.end(), in, in + count);
  position += count;
  // A failed flush returns 0, which libsndfile sees as a short write.
  if (pending.size() >= kBufferSize && !flush()) return 0;
  return count;
}

}  // namespace cli
