// A seekable file for libsndfile's virtual I/O, read or written through a
// large buffer: libsndfile itself moves 8 KB per system call, which made the
// system calls cost more than the processing.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace cli {

class BufferedFile {
 public:
  // `descriptor` stays the caller's; it must be seekable (a file).
  explicit BufferedFile(int descriptor);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // libsndfile's callbacks; `user` is the BufferedFile.
  static SF_VIRTUAL_IO callbacks();
  // Writes what is pending; false when the system refused (failure() says why).
  bool flush();
  // The errno of the first write the system refused, or 0.
  int failure() const { return error; }

 private:
  sf_count_t length();
  sf_count_t seek(sf_count_t offset, int whence);
  sf_count_t read(void* data, sf_count_t count);
  sf_count_t write(const void* data, sf_count_t count);

  static constexpr size_t kBufferSize = 1 << 20;
  int fd;
  sf_count_t position = 0;
  // Read-ahead: bytes of the file from `readStart`.
  std::vector<char> readAhead;
  sf_count_t readStart = 0;
  // Pending writes: bytes for the file from `writeStart`.
  std::vector<char> pending;
  sf_count_t writeStart = 0;
  bool failed = false;
  int error = 0;
};

}  // namespace cli
