#pragma once
// Downloads from the update server over FTP (libcurl). Synchronous, on the caller's thread; no call throws.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/progress.h"

inline constexpr std::uint64_t kFtpMaxFileSize = 64ull * 1024 * 1024;  // a larger size claim is refused

struct FtpOptions {
  int port = 21;
  std::chrono::milliseconds connectTimeout{15000};
  // No data and no reply for this long ends the transfer.
  std::chrono::milliseconds stallTimeout{30000};
  std::uint64_t maxSize = kFtpMaxFileSize;
  bool requireTls = true;  // explicit FTP over TLS with certificate and host verification
  std::string caFile;      // CA bundle for the verification; empty: the system's
};

// Remote paths: "/dir/file" is absolute from the server root, "dir/file" relative to the login directory.
// progress gets 0 first, then each changed percent, 100 last on a complete download.

// The whole remote file; empty on any failure (and for an empty file).
std::vector<std::uint8_t> FtpReadToMemory(const std::string& server, const std::string& user,
                                          const std::string& password, const ProgressCallback& progress,
                                          const std::string& remotePath, const FtpOptions& options = {});
// The remote file written to localPath; true only when every byte was received and written. On failure
// nothing partial is left at localPath (a file that was there before stays as it was).
bool FtpReadToFile(const std::string& server, const std::string& user, const std::string& password,
                   const ProgressCallback& progress, const std::string& remotePath, const std::string& localPath,
                   const FtpOptions& options = {});

// CAES::Decrypt of the bytes, read as text up to the first zero byte.
std::string DecipherCredential(const std::uint8_t* enciphered, std::size_t length);

// With the update server's settings ([UpdateServer] of the program profile: Server, User, Password as hex of
// their enciphered blocks; Port; PlainFtp=1 allows FTP without TLS; CaFile).
bool DownloadFileFromServer(const std::string& remotePath, const std::string& localPath,
                            const ProgressCallback& progress);
std::vector<std::uint8_t> DownloadToMemory(const std::string& remotePath, const ProgressCallback& progress);
