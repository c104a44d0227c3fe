#pragma once
// The abstract link to one programmer device: one 64-byte request out, one 64-byte reply in.
#include <cstdint>
#include <string>
#include <vector>

namespace zk {

using Bytes = std::vector<std::uint8_t>;

class Interface {
 public:
  virtual ~Interface() = default;
  // Opens the device named by serialNumber. Expects a closed link.
  virtual bool Open() = 0;
  virtual bool IsOpen() = 0;
  // Nothing happens when the link is closed.
  virtual void Close() = 0;
  // At most 64 bytes; false (nothing sent) while the link is closed.
  virtual bool Write(Bytes request) = 0;
  // One reply of 64 bytes within timeoutMs; empty while the link is closed.
  virtual Bytes Read(int timeoutMs) = 0;

  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

}  // namespace zk
