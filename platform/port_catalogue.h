#pragma once
// The serial-port catalogue: the stand-in for the registry's SERIALCOMM list. Ports keep their Windows names
// "COMn" (n = 1..127); each maps to a device path. The machine's serial devices (ttyUSB*, ttyACM*, and ttyS*
// whose UART answers) get stable numbers, remembered in the config folder ("com_ports.assigned"), so a device
// keeps its number across restarts and replugging. The map file "com_ports.map" in the config folder
// (lines "COMn=/dev/..." , '#' comments) adds or overrides entries. Nothing a user types becomes a path:
// only names found here are opened.
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ComPort {
  int number;          // 1..127
  std::string name;    // "COM" + number
  std::string device;  // device path, e.g. /dev/ttyUSB0
};

class PortCatalogue {
 public:
  // devRoot and sysRoot are "/dev" and "/sys" except in tests (an empty devRoot: no machine devices, only the
  // map file's ports); configDir defaults to ConfigFolder().
  PortCatalogue(std::string devRoot = "/dev", std::string sysRoot = "/sys", std::string configDir = "");

  // The ports present now, ascending by number. Assigns and remembers numbers for new devices.
  std::vector<ComPort> List() const;
  // Device path of "COMn" (case-insensitive "COM", then a decimal 1..127), when that port is present.
  std::optional<std::string> Resolve(const std::string& name) const;

 private:
  std::string devRoot_, sysRoot_, configDir_;
};

// The catalogue of this machine (default roots, the current config folder; only the map file's ports when the
// environment holds FLASHDESK_MAP_PORTS_ONLY=1).
std::vector<ComPort> ListComPorts();
std::optional<std::string> ResolveComPort(const std::string& name);

// Parses "COMn" (case-insensitive prefix, decimal n in 1..127, nothing after); 0 when it is no such name.
int ComPortNumber(const std::string& name);

}  // namespace platform
