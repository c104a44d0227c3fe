/*
 * Builds the list of COMn ports from the serial devices under the device root, the remembered
 * numbers and the user's map file. List() does this anew on each call, and Resolve() searches its
 * result, so a name leads only to a device that the listing produced. Mapped numbers are reserved
 * before new ones are handed out, and mapped devices are put in last. The free functions build a
 * short-lived catalogue per call; what lasts between calls is the file of assigned numbers.
 */
#include "platform/port_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "platform/config.h"
#include "platform/config_file.h"
#include "platform/debug.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr int kMaxPort = 127;
const char* kAssignedFile = "com_ports.assigned";
const char* kMapFile = "com_ports.map";
constexpr std::size_t kMaxListFile = 1u << 20;

// The lines of a port list file; false when it exists but was refused (not a regular file, too large, ...).
bool ReadListFile(const fs::path& file, std::vector<std::string>& lines) {
  const ConfigRead r = ReadConfigFile(file.string(), kMaxListFile);
  // Every other status counts as read, so a list that does not exist yet still returns true and
  // List() may create it.
  if (r.status == ConfigReadStatus::kRefused) {
    DebugOutput("ports: " + file.string() + " is not read (" + r.reason + ")\n");
    return false;
  }
  std::istringstream in(r.text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return true;
}

std::string Trim(const std::string& s) {
  // [b, e) is the part kept. For text that is all spaces b reaches e and the result is empty. The
  // casts matter because isspace is undefined for negative char values.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string ReadFirstLine(const fs::path& p) {
  // A file that cannot be opened gives an empty string, which IsRealUart takes as "not real".
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

// ttyS* devices exist for every possible UART; only those with a known UART type are real.
bool IsRealUart(const std::string& sysRoot, const std::string& name) {
  const std::string type = ReadFirstLine(fs::path(sysRoot) / "class/tty" / name / "type");
  return !type.empty() && type != "0";
}

// Stable identity of a device: its /dev/serial/by-id link when there is one, else its path.
std::map<std::string, std::string> ByIdNames(const std::string& devRoot) {
  std::map<std::string, std::string> result;  // device path -> by-id path
  std::error_code ec;
  const fs::path dir = fs::path(devRoot) / "serial/by-id";
  // A missing by-id folder sets ec, so the loop is skipped and each device is then known by its
  // path.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    // The links are followed to the device node because List() looks devices up by node path. A
    // link whose target is gone fails here and is left out.
    const fs::path target = fs::canonical(it->path(), ec2);
    if (!ec2) result[target.string()] = it->path().string();
  }
  return result;
}

std::vector<std::string> MachineDevices(const std::string& devRoot, const std::string& sysRoot) {
  std::vector<std::string> devices;
  std::error_code ec;
  for (fs::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 ||
        (name.rfind("ttyS", 0) == 0 && IsRealUart(sysRoot, name))) {
      devices.push_back(it->path().string());
    }
  }
  // Directory order is unspecified; sorting makes the numbering of new devices repeatable. It is
  // text order, so ttyUSB10 comes before ttyUSB2.
  std::sort(devices.begin(), devices.end());
  return devices;
}

// Each line is "number<TAB>identity": "3<TAB>/dev/ttyUSB0" gives ids["/dev/ttyUSB0"] = 3. Lines
// without a tab or with a number outside 1..127 are dropped, and atoi's 0 for plain text falls
// under that. If an identity is repeated, its last line counts.
std::map<std::string, int> ReadAssigned(const fs::path& file, bool& readable) {
  std::map<std::string, int> ids;
  std::vector<std::string> lines;
  readable = ReadListFile(file, lines);
  for (const std::string& line : lines) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const int n = std::atoi(line.substr(0, tab).c_str());
    if (n >= 1 && n <= kMaxPort) ids[line.substr(tab + 1)] = n;
  }
  return ids;
}

// Writes a temporary file beside the real one and renames it over, so a reader finds either the
// old list or the new one, not half of it.
void WriteAssigned(const fs::path& file, const std::map<std::string, int>& ids) {
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [id, n] : ids) out << n << '\t' << id << '\n';
    // Flushing first brings a write error, such as a full disk, into the stream state, so the old
    // list is not replaced by a cut-off one.
    out.flush();
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
}

// A refused file simply gives no entries. "com5 = /dev/ttyS1" becomes entries[5] = "/dev/ttyS1"; a
// device that does not start with '/' is dropped, and the last line for a number wins.
std::map<int, std::string> ReadMap(const fs::path& file) {
  std::map<int, std::string> entries;
  std::vector<std::string> lines;
  ReadListFile(file, lines);
  for (std::string line : lines) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int n = ComPortNumber(Trim(line.substr(0, eq)));
    const std::string dev = Trim(line.substr(eq + 1));
    if (n != 0 && !dev.empty() && dev[0] == '/') entries[n] = dev;
  }
  return entries;
}

}  // namespace

int ComPortNumber(const std::string& name) {
  // Four to six characters covers COM1 to COM127 and leaves at most three digits, so n cannot
  // overflow below. "COM128" passes this test and is turned down by the range check at the end.
  if (name.size() < 4 || name.size() > 6) return 0;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M')
    return 0;
  // Without this "COM07" would be a second spelling of COM7.
  if (name[3] == '0') return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return (n >= 1 && n <= kMaxPort) ? n : 0;
}

PortCatalogue::PortCatalogue(std::string devRoot, std::string sysRoot, std::string configDir)
    : devRoot_(std::move(devRoot)), sysRoot_(std::move(sysRoot)), configDir_(std::move(configDir)) {}

std::vector<ComPort> PortCatalogue::List() const {
  const fs::path config = configDir_.empty() ? fs::path(ConfigFolder()) : fs::path(configDir_);
  const std::map<int, std::string> mapped = ReadMap(config / kMapFile);

  bool assignedReadable = true;
  std::map<std::string, int> assigned = ReadAssigned(config / kAssignedFile, assignedReadable);
  // Numbers of devices that are not plugged in count as used too, so a new device cannot take the
  // number of an absent one.
  std::set<int> used;
  for (const auto& [id, n] : assigned) used.insert(n);
  for (const auto& [n, dev] : mapped) used.insert(n);

  const auto byId = ByIdNames(devRoot_);
  std::map<int, std::string> ports;
  bool changed = false;
  for (const std::string& dev : devRoot_.empty() ? std::vector<std::string>{} : MachineDevices(devRoot_, sysRoot_)) {
    const auto b = byId.find(dev);
    const std::string identity = b != byId.end() ? b->second : dev;
    auto it = assigned.find(identity);
    if (it == assigned.end()) {
      // The lowest free number is taken: with 1, 2 and 4 in use, a new device gets 3.
      int n = 1;
      while (n <= kMaxPort && used.count(n)) ++n;
      // This device is left out of the list, but the loop goes on, since later devices may already
      // own a number.
      if (n > kMaxPort) continue;  // no free number
      it = assigned.emplace(identity, n).first;
      used.insert(n);
      changed = true;
    }
    ports[it->second] = dev;
  }
  // After a refused read, assigned holds only this call's numbers; saving it would wipe the
  // remembered ones.
  if (changed && assignedReadable) WriteAssigned(config / kAssignedFile, assigned);
  // Mapped ports are listed without a check that the device exists. A machine device with the same
  // number is hidden, though its assignment stays remembered.
  for (const auto& [n, dev] : mapped) ports[n] = dev;  // the map file wins

  std::vector<ComPort> result;
  for (const auto& [n, dev] : ports) result.push_back(ComPort{n, "COM" + std::to_string(n), dev});
  return result;
}

// Goes through List(), so even a lookup can assign numbers to new devices and write the assigned
// file.
std::optional<std::string> PortCatalogue::Resolve(const std::string& name) const {
  const int n = ComPortNumber(name);
  if (n == 0) return std::nullopt;
  for (const ComPort& p : List()) {
    if (p.number == n) return p.device;
  }
  return std::nullopt;
}

namespace {

// FLASHDESK_MAP_PORTS_ONLY=1: the machine's devices are not looked at, only the map file's ports are listed
// (every test runs so; a user may want it too).
PortCatalogue MachineCatalogue() {
  const char* mapOnly = std::getenv("FLASHDESK_MAP_PORTS_ONLY");
  if (mapOnly != nullptr && std::string(mapOnly) == "1") return PortCatalogue("", "");
  return PortCatalogue();
}

}  // namespace

std::vector<ComPort> ListComPorts() { return MachineCatalogue().List(); }
std::optional<std::string> ResolveComPort(const std::string& name) { return MachineCatalogue().Resolve(name); }

}  // namespace platform
