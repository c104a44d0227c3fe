// Linked into every test binary: the port catalogue of a test lists only its map file's ports, so that no
// test opens one of the machine's serial devices (also when the binary is run by hand).
#include <cstdlib>

namespace {

struct MapPortsOnly {
  MapPortsOnly() { setenv("FLASHDESK_MAP_PORTS_ONLY", "1", 1); }
} g_mapPortsOnly;

}  // namespace
