#include "platform/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

ConfigRead ReadConfigFile(const std::string& path, std::size_t maxSize) {
  ConfigRead r;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.status = ConfigReadStatus::kRefused;
    r.reason = std::strerror(errno);
    return r;
  }
  r.status = ConfigReadStatus::kRefused;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.reason = "not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > maxSize) {
    r.reason = "larger than " + std::to_string(maxSize) + " bytes";
  } else {
    std::string data;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        r.reason = std::strerror(errno);
        break;
      }
      if (n == 0) {
        r.status = ConfigReadStatus::kOk;
        r.text = std::move(data);
        break;
      }
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > maxSize) {  // grew while being read
        r.reason = "larger than " + std::to_string(maxSize) + " bytes";
        break;
      }
    }
  }
  ::close(fd);
  return r;
}

bool ConfigFileWritable(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    if (reason != nullptr) *reason = "not a regular file";
    return false;
  }
  // access() says yes to root for any file: a file that nobody may write counts as read-only as well.
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
    if (reason != nullptr) *reason = "the file is read-only";
    return false;
  }
  return true;
}

}  // namespace platform
