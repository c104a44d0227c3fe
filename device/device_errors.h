#pragma once
// Exceptions of the programmer command layer and the device error table.
#include <exception>
#include <string>

namespace zk {

// Base of every device-layer failure. code 0 means "no device status" (transport failure, wrong echo).
class DeviceException : public std::exception {
 public:
  explicit DeviceException(std::string text) : code(0), text(std::move(text)) {}
  DeviceException(int code, std::string text) : code(code), text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }

  int code;
  std::string text;
};

// A nonzero device status (1..255), or 162 / 11 raised before sending. The text is looked up when the
// exception is built, in the throwing thread's UI language.
class CommandException : public DeviceException {
 public:
  explicit CommandException(int code);
};

// Three read timeouts in a row: code 165.
class ReadTimeoutException : public DeviceException {
 public:
  ReadTimeoutException();
};

inline constexpr int kReadTimeoutCode = 165;

struct DeviceErrorRow {
  int code;
  const char* chinese;  // UTF-8
  const char* english;
};

// 23 rows, searched in order.
extern const DeviceErrorRow kDeviceErrorTable[23];

// English text under UI language 1033, else Chinese. An unknown code gives the Chinese text of the last
// row (the read-timeout text) in either language.
const char* DeviceErrorText(int code);

}  // namespace zk
