/*
 * Supplies the capture file's time stamp, name and contents, and checks a typed port name. A
 * capture takes LocalTimeNow through CaptureFileName to a name, and WriteCaptureFile stores the
 * bytes under the path it is given.
 */
#include "engine/uart_capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

LocalTimeParts LocalTimeNow() {
  using namespace std::chrono;
  // One clock reading feeds both the calendar fields and the milliseconds, so they belong to the
  // same moment.
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  p.millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return p;
}

std::string CaptureFileName(const LocalTimeParts& t) {
  char stamp[80];
  // 5 March 2024, 09:07:02.045 gives "2024- 3- 5- 9- 7- 2 45", blanks included.
  std::snprintf(stamp, sizeof stamp, "%4d-%2d-%2d-%2d-%2d-%2d%3d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millis);
  return std::string("uart_rx_data_save_") + stamp + ".txt";
}

bool WriteCaptureFile(const std::string& path, const std::string& bytes, std::string* error) {
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin forever.
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  // close can report a late write error; an earlier error takes precedence.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
}

int ComPortFromTypedName(const std::wstring& text) {
  static const std::wregex kPattern(L"^COM([0-9]{1,3})$");
  std::wsmatch m;
  if (!std::regex_match(text, m, kPattern)) return -1;
  // Three digits at most, so stoi cannot overflow; "COM007" gives 7.
  return std::stoi(m[1].str());
}
