// The port catalogue's files (com_ports.map and com_ports.assigned) with arbitrary contents: the catalogue
// lists only well-formed COM1..COM127 entries with absolute device paths, and never crashes. Input: the map
// file, a zero byte, the assigned file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/port_catalogue.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-ports-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return std::string(d != nullptr ? d : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(text, 0, size);
  const std::size_t mapSize = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : size;
  {
    std::ofstream(Folder() + "/com_ports.map", std::ios::binary | std::ios::trunc).write(text, mapSize);
    std::ofstream a(Folder() + "/com_ports.assigned", std::ios::binary | std::ios::trunc);
    if (mapSize < size) a.write(text + mapSize + 1, static_cast<std::streamsize>(size - mapSize - 1));
  }
  const platform::PortCatalogue catalogue("", "", Folder());
  int last = 0;
  for (const platform::ComPort& p : catalogue.List()) {
    if (p.number < 1 || p.number > 127 || p.number <= last) std::abort();
    if (p.name != "COM" + std::to_string(p.number) || p.device.empty() || p.device[0] != '/') std::abort();
    if (catalogue.Resolve(p.name) != p.device) std::abort();
    last = p.number;
  }
  return 0;
}
