#include "engine/program_file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to limit bytes of the regular file at path; tooLong: fail when the file is longer than limit.
std::optional<std::string> ReadUpTo(const std::string& path, std::size_t limit, bool tooLongFails) {
  // A path may name anything: only a regular file is opened (a device's open alone can have effects, such as
  // a serial port's modem lines), and the open neither blocks on a FIFO nor takes a terminal should the path
  // change between the test and the open.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  if (tooLongFails && fileSize > limit) return std::nullopt;
  std::string out;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, limit)));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;  // the file shrank while reading
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Mode of a new file: the replaced file's mode, else 0644 less the process's umask (read without changing it).
mode_t NewFileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned m = 0;
      if (std::sscanf(line, "Umask: %o", &m) == 1) {
        mask = static_cast<mode_t>(m);
        break;
      }
    }
    std::fclose(f);
  }
  return 0644 & ~mask;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxSize) {
  return ReadUpTo(path, maxSize, true);
}

std::optional<std::string> ReadFilePrefix(const std::string& path, std::size_t n) { return ReadUpTo(path, n, false); }

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

bool WriteAllAndClose(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
  // Written beside the target and renamed over it, so a failed write never leaves a half file in its place.
  std::string temp = path + ".XXXXXX";
  const mode_t mode = NewFileMode(path);
  const int tfd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (tfd >= 0) {
    ::fchmod(tfd, mode);
    if (!WriteAllAndClose(tfd, data, size) || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    return true;
  }
  // No temporary file beside the target (its name may be too long): write in place, but only a new file, so an
  // existing one is never cut; a new file that fails is removed again.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return false;
  if (!WriteAllAndClose(fd, data, size)) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}
