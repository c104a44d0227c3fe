/*
 * Supplies the self-update tests with raw file access, folder listings, an independent MD5 and
 * manifest text. Failures show as empty or zero results, not as exceptions: an unreadable file
 * gives no bytes, a missing one mode 0 and a failed digest an empty string. The version texts are
 * derived from the program's own version, so the tests keep working when that changes.
 */
#include "update_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "device/version_number.h"

namespace fs = std::filesystem;

namespace update_test {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  // In one read: the program files compared here are tens of megabytes, also in the sanitizer build.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // The stream was opened at its end, so tellg gives the file size.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Runs after the temporary stream has closed. chmod sets the mode exactly, whatever the umask,
  // and also on a file that already existed.
  chmod(path.c_str(), mode);
}

mode_t FileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Md5Hex(const std::vector<std::uint8_t>& bytes) {
  // A writable array, because mkstemp replaces the X characters in place.
  char name[] = "/tmp/flashdesk-md5-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "";
  close(fd);
  WriteBytes(name, bytes);
  std::string out;
  if (std::FILE* p = popen((std::string("/usr/bin/openssl md5 -r ") + name).c_str(), "r")) {
    char line[256] = {};
    // With -r openssl prints the digest first, so the first 32 characters are the hash.
    if (std::fgets(line, sizeof line, p)) out.assign(line, std::min<std::size_t>(32, std::string(line).size()));
    pclose(p);
  }
  unlink(name);
  return out;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Manifest(const std::string& latest, const std::vector<Item>& items) {
  auto attr = [](const char* name, const std::string& value) {
    // Values are inserted without XML escaping, so they must not contain quotes, "&" or "<".
    return value == "-" ? std::string() : " " + std::string(name) + "=\"" + value + "\"";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tool>\n  <latest" + attr("ver", latest) +
                    "/>\n  <apps>\n";
  for (const Item& i : items) {
    xml += "    <item" + attr("ver", i.ver) + attr("path", i.path) + attr("hash", i.hash) + "/>\n";
  }
  return xml + "  </apps>\n</tool>\n";
}

std::string OwnVersionText() {
  const VersionNumber v = GetOwnProductVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

std::string NewerVersionText() {
  const VersionNumber v = GetOwnProductVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build + 1);
}

}  // namespace update_test
