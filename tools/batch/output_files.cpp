// SPDX-License-Identifier: MIT
#include "tools/batch/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

namespace kra {

namespace {

// As the kernel does: a chain of more links than this is a loop.
constexpr int MAX_LINKS = 40;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithInAnyCase(const std::string& name, const std::string& ending) {
  if (name.size() < ending.size()) return false;
  return std::equal(
      ending.begin(), ending.end(), name.end() - ending.size(),
      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

OutputFiles::OutputFiles(const std::vector<std::string>& inputs, OutputRules rules)
    : rules_(std::move(rules)) {
  for (const auto& input : inputs) {
    struct stat st {};
    if (stat(input.c_str(), &st) == 0) inputs_.emplace_back(st.st_dev, st.st_ino);
  }
  // The mask is read once here: reading it means setting it, which no other thread may see.
  const mode_t mask = umask(0);
  umask(mask);
  new_file_mode_ = 0666 & ~mask;
}

OutputFiles::~OutputFiles() { Abandon(); }

bool OutputFiles::Resolve(const std::string& path, Resolved& resolved, std::string& error) const {
  std::string at = path;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = Reason("cannot look at it");
        return false;
      }
      resolved = Resolved{at, false, 0};
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved = Resolved{at, true, st.st_mode};
      return true;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
    if (length < 0) {
      error = Reason("cannot follow its link");
      return false;
    }
    const std::string next(target, static_cast<size_t>(length));
    at = next.front() == '/' ? next : FolderOf(at) + "/" + next;
  }
  error = "its symbolic links lead round in a loop";
  return false;
}

bool OutputFiles::Check(const std::string& path, std::string& error) const {
  Resolved resolved;
  if (!Resolve(path, resolved, error)) return false;
  struct stat st {};
  if (resolved.exists) {
    if (S_ISDIR(resolved.mode)) {
      error = "it is a folder";
      return false;
    }
    if (!S_ISREG(resolved.mode)) {
      error = "it is not a regular file";
      return false;
    }
    if (stat(resolved.final_path.c_str(), &st) == 0 &&
        std::find(inputs_.begin(), inputs_.end(), std::make_pair(st.st_dev, st.st_ino)) !=
            inputs_.end()) {
      error = "it is one of the inputs";
      return false;
    }
  }
  for (const auto& extension : rules_.refused_extensions) {
    if (EndsWithInAnyCase(path, extension)) {
      error = "the name is that of " + rules_.refused_kind + " (" + extension + ")";
      return false;
    }
    if (EndsWithInAnyCase(resolved.final_path, extension)) {
      error = "it leads to " + resolved.final_path + ", " + rules_.refused_kind;
      return false;
    }
  }
  if (!resolved.exists) return true;
  // Replacing needs only the folder's permission, but a file the user may not write is one
  // they meant to keep. A file without any write bit is kept even from the superuser, as a
  // read-only file is on DOS.
  if ((resolved.mode & 0222) == 0) {
    error = "the file exists and is read-only";
    return false;
  }
  if (access(resolved.final_path.c_str(), W_OK) != 0) {
    error = errno == EACCES || errno == EROFS ? "the file exists and may not be written"
                                              : Reason("cannot write it");
    return false;
  }
  return true;
}

bool OutputFiles::Write(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string& error) {
  if (!Check(path, error)) return false;
  Resolved resolved;
  if (!Resolve(path, resolved, error)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& p : pending_) {
      if (p.final_path == resolved.final_path) {
        error = "it is written twice in one run (also as " + p.path + ")";
        return false;
      }
    }
  }
  const std::string folder = FolderOf(resolved.final_path);
  std::string temp = folder + "/." + NameOf(resolved.final_path) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  auto give_up = [&](const char* what) {
    error = Reason(what);
    close(fd);
    unlink(temp.c_str());
    return false;
  };
  // mkstemp makes the file private; it gets the old file's bits, or a new file's usual ones.
  const mode_t mode = resolved.exists ? (resolved.mode & 07777) : new_file_mode_;
  if (fchmod(fd, mode) != 0) return give_up("cannot set the file mode");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write");
    }
    done += static_cast<size_t>(put);
  }
  if (close(fd) != 0) {
    error = Reason("cannot write");
    unlink(temp.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(Pending{path, resolved.final_path, temp});
  return true;
}

bool OutputFiles::Commit(std::vector<OutputFailure>& failures) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One open folder per folder written to.
  std::map<std::string, int> folders;
  for (const auto& p : pending_) {
    const std::string folder = FolderOf(p.temp_path);
    if (!folders.count(folder))
      folders[folder] = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // The bytes must be on disk before a name leads to them. One file is synced by itself; for
  // more, one sync of each file system involved costs far less than one per file, each of which
  // waits for the disk.
  std::map<std::string, int> synced;  // temporary file -> 0, or the errno of its sync
  if (pending_.size() == 1) {
    const int fd = open(pending_[0].temp_path.c_str(), O_RDONLY | O_CLOEXEC);
    synced[pending_[0].temp_path] = fd >= 0 && fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0) close(fd);
  } else {
    std::map<dev_t, int> systems;
    for (const auto& p : pending_) {
      const int fd = folders[FolderOf(p.temp_path)];
      struct stat st {};
      if (fd < 0 || fstat(fd, &st) != 0) {
        synced[p.temp_path] = errno;
        continue;
      }
      if (!systems.count(st.st_dev)) systems[st.st_dev] = syncfs(fd) == 0 ? 0 : errno;
      synced[p.temp_path] = systems[st.st_dev];
    }
  }
  bool all = true;
  for (const auto& p : pending_) {
    int failed = synced[p.temp_path];
    if (failed == 0 && rename(p.temp_path.c_str(), p.final_path.c_str()) != 0) failed = errno;
    if (failed != 0) {
      failures.push_back(OutputFailure{p.path, std::strerror(failed)});
      unlink(p.temp_path.c_str());
      all = false;
    }
  }
  // The new names are on disk only once their folders are.
  for (const auto& [folder, fd] : folders) {
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
  pending_.clear();
  return all;
}

void OutputFiles::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& p : pending_) unlink(p.temp_path.c_str());
  pending_.clear();
}

}  // namespace kra
