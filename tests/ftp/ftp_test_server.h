#pragma once
// Runs tests/ftp/ftp_server.py (pyftpdlib, /usr/bin/python3) on a free loopback port for one test.
#include <sys/types.h>

#include <string>

class FtpTestServer {
 public:
  // Serves root to user/password; with tlsDir, TLS is required and the certificate is tlsDir/cert.pem.
  FtpTestServer(const std::string& root, const std::string& user, const std::string& password,
                const std::string& tlsDir = "");
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  // 0 when the server did not start.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};
