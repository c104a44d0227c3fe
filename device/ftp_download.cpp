/*
 * Downloads a file from the update server over FTP with libcurl, into memory or onto disk. The two
 * short entry points take server, login and options from ReadServerSettings, then join the general
 * ones. Those fill a Transfer, report 0 percent and call RunTransfer, which asks for the size and
 * then fetches the data; curl hands the same Transfer to OnData with each chunk. A failure reaches
 * the caller as an empty vector or false.
 */
#include "device/ftp_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>

#include "device/aes.h"
#include "device/common_helpers.h"
#include "device/device_settings.h"

namespace {

// Default connection data of the update server, enciphered with the program's AES key:
// server (1 block), user (1 block), password (2 blocks).
constexpr std::array<std::uint8_t, 16> kDefaultServer = {0xa8, 0x2d, 0xb8, 0x30, 0x75, 0xfe, 0x9f, 0x56,
                                                         0x4c, 0x4c, 0x5d, 0xa4, 0x4b, 0xe2, 0xf2, 0xfd};
constexpr std::array<std::uint8_t, 16> kDefaultUser = {0x37, 0x8d, 0xd5, 0xf2, 0x95, 0x69, 0xec, 0x98,
                                                       0x35, 0x10, 0xb5, 0x9b, 0x4d, 0x3d, 0x0c, 0xc9};
// The sizes 16, 16 and 32 appear again as literals in ReadServerSettings, and HexSetting copies
// that many bytes, so both places have to change together.
constexpr std::array<std::uint8_t, 32> kDefaultPassword = {
    0x65, 0x4b, 0x42, 0x98, 0x68, 0x09, 0x92, 0xa7, 0xc1, 0xf1, 0x32, 0x2b, 0x96, 0xd3, 0x57, 0xa9,
    0x8a, 0x74, 0xa4, 0xe6, 0xe4, 0x0c, 0x74, 0xec, 0x1a, 0xc3, 0x1b, 0xb4, 0x27, 0xb1, 0x33, 0x7d};

// The text goes in as an argument, so a percent sign in it is not taken as a format.
void Trace(const char* text) { DebugPrintf("%s", text); }

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keeps out characters such as '@', ':' and '/', which would change how the URL built from the
// name is split. 253 is the longest DNS name in text form.
bool ValidServerName(const std::string& server) {
  if (server.empty() || server.size() > 253) return false;
  return std::all_of(server.begin(), server.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// The URL of remotePath on server:port, each path segment percent-encoded; a leading '/' is kept as an
// encoded first segment so that the path counts from the server root, not from the login directory.
std::optional<std::string> BuildUrl(CURL* curl, const std::string& server, int port, const std::string& path) {
  if (!ValidServerName(server) || port <= 0 || port > 65535 || path.empty()) return std::nullopt;
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  std::string url = "ftp://" + server + ":" + std::to_string(port) + "/";
  std::size_t start = 0;
  // "/a b/c.bin" is appended as "%2Fa%20b/c.bin"; "a b/c.bin" lacks the "%2F" and counts from the
  // login directory.
  if (path[0] == '/') {
    url += "%2F";
    start = 1;
  }
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    char* escaped = curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size()));
    if (!escaped) return std::nullopt;
    url += escaped;
    curl_free(escaped);
    if (end < path.size()) url += "/";
    start = end + 1;
  }
  if (url.back() == '/') return std::nullopt;  // names a folder, not a file
  return url;
}

// State of one download, shared with OnData through curl's user pointer. Exactly one of memory and
// file is set, and expected stays -1 until the size has passed the limit check.
struct Transfer {
  CURL* curl = nullptr;
  const FtpOptions* options = nullptr;
  const ProgressCallback* progress = nullptr;
  std::vector<std::uint8_t>* memory = nullptr;  // memory reader
  std::FILE* file = nullptr;                    // file reader
  std::int64_t expected = -1;                   // size the server gave, once known
  std::uint64_t received = 0;
  int lastPercent = 0;
  bool failed = false;  // refused size, overrun, local write error or a throwing callback
};

// Checks the size the server gave against the limit; prints it for the memory reader and reserves it.
bool TakeExpectedSize(Transfer& t, curl_off_t size) {
  // curl gives -1 when the size is unknown; without it neither progress nor completeness could be
  // judged.
  if (size < 0) {
    Trace("FTP: the server gave no file size\n");
    return false;
  }
  if (static_cast<std::uint64_t>(size) > t.options->maxSize) {
    Trace("FTP: the file size is above the limit; refused\n");
    return false;
  }
  t.expected = size;
  if (t.memory) {
    DebugPrintf("File Size : %lld\n", static_cast<long long>(size));
    // Done after the limit check, so the server's number cannot demand more memory than maxSize.
    t.memory->reserve(static_cast<std::size_t>(size));
  }
  return true;
}

// An exception must not travel through curl's C code, so it ends here and becomes false. An empty
// callback counts as success.
bool Report(Transfer& t, int percent) {
  if (!t.progress || !*t.progress) return true;
  try {
    (*t.progress)(percent);
    return true;
  } catch (...) {
    Trace("FTP: the progress callback threw; transfer ended\n");
    return false;
  }
}

// Returning a count other than length makes curl abort the transfer. The failed flag is set on
// each such path, which tells RunTransfer not to trace curl's own write error on top.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.failed || t.expected < 0) {
    t.failed = true;
    return 0;
  }
  if (t.received + length > static_cast<std::uint64_t>(t.expected)) {
    Trace("FTP: more data than the file size; transfer ended\n");
    t.failed = true;
    return 0;
  }
  if (t.memory) {
    t.memory->insert(t.memory->end(), data, data + length);
  } else if (std::fwrite(data, 1, length, t.file) != length) {
    Trace("FTP: writing the local file failed\n");
    t.failed = true;
    return 0;
  }
  t.received += length;
  // Multiplied first, since the division drops fractions: 50 of 200 bytes gives 25. Several small
  // chunks within one percent cause a single callback.
  const int percent = static_cast<int>(t.received * 100 / static_cast<std::uint64_t>(t.expected));
  if (percent != t.lastPercent) {
    t.lastPercent = percent;
    if (!Report(t, percent)) {
      t.failed = true;
      return 0;
    }
  }
  return length;
}

// The size query's header-like lines are not file data.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

long Seconds(std::chrono::milliseconds ms) {
  // Rounds up: 1500 ms gives 2499 / 1000 = 2. At least 1, because a low-speed time of 0 turns
  // curl's stall check off.
  const long s = static_cast<long>((ms.count() + 999) / 1000);
  return s < 1 ? 1 : s;
}

void TraceFailure(const char* step, CURLcode rc) {
  const std::string line = std::string("FTP: ") + step + " failed: " + curl_easy_strerror(rc) + "\n";
  Trace(line.c_str());
}

// Runs one download into t.memory or t.file; true when the whole file arrived. Two requests on one control
// connection: the size first (refused above the limit before anything is read), then the data, read until the
// server closes the data connection, so that both a short and an overlong transfer are seen.
bool RunTransfer(Transfer& t, const std::string& server, const std::string& user, const std::string& password,
                 const std::string& remotePath) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  t.curl = curl;
  bool ok = false;
  const FtpOptions& o = *t.options;
  if (std::optional<std::string> url = BuildUrl(curl, server, o.port, remotePath)) {
    curl_easy_setopt(curl, CURLOPT_URL, url->c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Credentials go as options, never into the URL.
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(o.stallTimeout));
    // Less than 1 byte per second over the stall time ends the transfer, so a slow but living
    // server is tolerated.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Seconds(o.stallTimeout));
    if (o.requireTls) {
      // CURLUSESSL_ALL makes curl fail rather than go on in plain text when the server offers no
      // TLS, for control and data alike. The 2 below also demands that the certificate match the
      // host name.
      curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!o.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    // With no body wanted, curl asks the FTP server for the size and fetches no file data.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    CURLcode rc = curl_easy_perform(curl);
    curl_off_t size = -1;
    if (rc != CURLE_OK) {
      TraceFailure("size query", rc);
    } else if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK &&
               TakeExpectedSize(t, size)) {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnData);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
      // Stops curl from holding the transfer to a size itself; OnData catches surplus bytes, and
      // the comparison below catches a file that ended early.
      curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
      rc = curl_easy_perform(curl);
      if (rc != CURLE_OK) {
        if (!t.failed) TraceFailure("download", rc);
      } else if (t.received != static_cast<std::uint64_t>(t.expected)) {
        Trace("FTP: the file ended before its size\n");
      } else {
        ok = !t.failed;
      }
    }
  } else {
    Trace("FTP: invalid server name or remote path\n");
  }
  curl_easy_cleanup(curl);
  t.curl = nullptr;
  return ok;
}

// Falls back to the built-in bytes when the setting is absent, has the wrong length or holds a
// non-hex digit, so the result has exactly length bytes. The trace leaves the value out.
std::vector<std::uint8_t> HexSetting(const char* key, std::size_t length, const std::uint8_t* fallback) {
  std::vector<std::uint8_t> bytes(fallback, fallback + length);
  std::optional<std::string> text = ReadDeviceSetting("UpdateServer", key);
  if (!text) return bytes;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text->size() != 2 * length) {
    Trace("FTP: an update-server setting has the wrong length; using the built-in value\n");
    return bytes;
  }
  std::vector<std::uint8_t> parsed(length);
  for (std::size_t i = 0; i < length; ++i) {
    const int hi = hex((*text)[2 * i]), lo = hex((*text)[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      Trace("FTP: an update-server setting is not hex; using the built-in value\n");
      return bytes;
    }
    // "a5" gives hi 10 and lo 5, so the byte is 10 * 16 + 5 = 165.
    parsed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return parsed;
}

struct ServerSettings {
  std::string server, user, password;
  FtpOptions options;
};

// Runs anew for each download, and ReadDeviceSetting loads the profile at each call, so a changed
// UpdateServer entry counts from the next download.
ServerSettings ReadServerSettings() {
  ServerSettings s;
  const std::vector<std::uint8_t> server = HexSetting("Server", 16, kDefaultServer.data());
  const std::vector<std::uint8_t> user = HexSetting("User", 16, kDefaultUser.data());
  const std::vector<std::uint8_t> password = HexSetting("Password", 32, kDefaultPassword.data());
  s.server = DecipherCredential(server.data(), server.size());
  s.user = DecipherCredential(user.data(), user.size());
  s.password = DecipherCredential(password.data(), password.size());
  if (std::optional<std::string> port = ReadDeviceSetting("UpdateServer", "Port")) {
    char* end = nullptr;
    const long v = std::strtol(port->c_str(), &end, 10);
    // Accepts a whole number only: "21x" leaves end at 'x' and the default port stays. A number
    // too large for long is clamped by strtol and then fails the range test.
    if (!port->empty() && *end == '\0' && v > 0 && v <= 65535) s.options.port = static_cast<int>(v);
  }
  if (std::optional<std::string> plain = ReadDeviceSetting("UpdateServer", "PlainFtp")) {
    // Only the exact text "1" turns TLS off; another value demands it.
    s.options.requireTls = *plain != "1";
  }
  if (std::optional<std::string> ca = ReadDeviceSetting("UpdateServer", "CaFile")) s.options.caFile = *ca;
  return s;
}

}  // namespace

std::vector<std::uint8_t> FtpReadToMemory(const std::string& server, const std::string& user,
                                          const std::string& password, const ProgressCallback& progress,
                                          const std::string& remotePath, const FtpOptions& options) {
  std::vector<std::uint8_t> bytes;
  Transfer t;
  t.options = &options;
  t.progress = &progress;
  t.memory = &bytes;
  if (!Report(t, 0)) return {};
  // Part of the file may be in bytes by now; it is dropped, so the caller does not get a cut file.
  if (!RunTransfer(t, server, user, password, remotePath)) return {};
  return bytes;
}

bool FtpReadToFile(const std::string& server, const std::string& user, const std::string& password,
                   const ProgressCallback& progress, const std::string& remotePath, const std::string& localPath,
                   const FtpOptions& options) {
  Transfer t;
  t.options = &options;
  t.progress = &progress;
  if (!Report(t, 0)) return false;
  if (localPath.empty()) return false;
  // Written beside the target and renamed over it when complete, so a failure leaves no partial file.
  std::string temp = localPath + ".partXXXXXX";
  // mkstemp replaces the six X in place, hence the writable buffer. Staying in the target's folder
  // keeps rename within one file system, where it swaps the file in one step.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    Trace("FTP: the local file cannot be created\n");
    return false;
  }
  // mkstemp creates the file for its owner alone; other users get read access here.
  fchmod(fd, 0644);
  t.file = fdopen(fd, "wb");
  if (!t.file) {
    // A failed fdopen takes no ownership, so the descriptor is closed by hand; otherwise fclose
    // does it.
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  bool ok = RunTransfer(t, server, user, password, remotePath);
  // Buffered data goes to disk before the rename, so the final name does not point to content
  // still unwritten. A full disk may show only in fflush, fsync or fclose, so each result counts.
  if (std::fflush(t.file) != 0 || fsync(fileno(t.file)) != 0) ok = false;
  if (std::fclose(t.file) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), localPath.c_str()) != 0) {
    Trace("FTP: the local file cannot be replaced\n");
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

// The text ends at the first zero byte: 16 bytes with a zero at index 9 give 9 characters. Without
// a zero the full length is taken.
std::string DecipherCredential(const std::uint8_t* enciphered, std::size_t length) {
  const std::vector<std::uint8_t> plain = CAES().Decrypt(enciphered, length);
  const auto zero = std::find(plain.begin(), plain.end(), std::uint8_t{0});
  return std::string(plain.begin(), zero);
}

bool DownloadFileFromServer(const std::string& remotePath, const std::string& localPath,
                            const ProgressCallback& progress) {
  const ServerSettings s = ReadServerSettings();
  return FtpReadToFile(s.server, s.user, s.password, progress, remotePath, localPath, s.options);
}

std::vector<std::uint8_t> DownloadToMemory(const std::string& remotePath, const ProgressCallback& progress) {
  const ServerSettings s = ReadServerSettings();
  return FtpReadToMemory(s.server, s.user, s.password, progress, remotePath, s.options);
}
