#pragma once
// Files and manifests for the self-update tests.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace update_test {

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode = 0644);
mode_t FileMode(const std::string& path);  // permission bits; 0 when missing
// MD5 as lower-case hex, computed by openssl (not by the program's own routine).
std::string Md5Hex(const std::vector<std::uint8_t>& bytes);
// Sorted names in dir.
std::vector<std::string> Entries(const std::string& dir);

struct Item {
  std::string ver, path, hash;  // an attribute is left out when its text is "-"
};
std::string Manifest(const std::string& latest, const std::vector<Item>& items);

// Version texts relative to the program's own version (set at build time).
std::string OwnVersionText();
std::string NewerVersionText();

}  // namespace update_test
