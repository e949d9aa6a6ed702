// SPDX-License-Identifier: MIT
#include "tools/image/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kra::image {

// Reads a whole regular file into memory, and writes one by way of a temporary file. Both report
// failure by returning false with a message, and both close their descriptor on each path out. The
// writer goes in a fixed order: create, set the mode, write, sync, close, rename. A failure after
// the temporary file is created removes it again and leaves the target as it was.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return false;
  }
  bytes.clear();
  // The size is only a hint for the allocation; the loop reads until end of file.
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(fd);
  return true;
}

bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = std::string("cannot create a file in ") + folder + ": " + std::strerror(errno);
    return false;
  }
  auto give_up = [&](const char* what) {
    // The message is built first, because close and unlink may change errno.
    error = std::string(what) + ": " + std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  };
  // mkstemp makes the file private; give it the mode an ordinary new file would get.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives mode
  // 0644.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) return give_up("cannot set the file mode");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write");
    }
    // A write may take fewer bytes than asked, so the next one starts where it stopped.
    done += static_cast<size_t>(put);
  }
  if (fsync(fd) != 0) return give_up("cannot write");
  // No give_up here: it would close the descriptor a second time.
  if (close(fd) != 0) {
    error = std::string("cannot write: ") + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = std::string("cannot replace ") + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kra::image
