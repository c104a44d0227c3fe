#pragma once
// A vsftpd (Debian's /usr/sbin/vsftpd) on loopback for one test: explicit FTP over TLS (require_ssl_reuse=YES)
// with a self-signed certificate made here by openssl, its own configuration and account in a private temporary
// folder, a free control port and a private passive range chosen at run time. The destructor stops the server
// and every session process below it; the server also dies with the thread that started it (sessions left by
// a crashed test end at their 60 s idle timeout).
//
//   test::VsftpdServer ftp;
//   if (!ftp.running()) GTEST_SKIP() << ftp.error();       // or FAIL()
//   ftp.Put("ZEMRIKToolTFT/tool.xml", "<tool>...</tool>");   // served relative to the login folder
//   ftp.WriteUpdateServerSettings();                          // [UpdateServer] of the current FLASHDESK_HOME
//   ... DownloadToMemory("ZEMRIKToolTFT/tool.xml", {}) ...
//
// The account is vsftpd's anonymous login with a password list: user "anonymous", only password() accepted.
// As root the session runs as the "ftp" user (made by the vsftpd package) chrooted into root(), so "/x" on the
// server is root()/x. As a normal user vsftpd runs as that user without chroot (run_as_launching_user): relative
// paths still name files under root(), absolute ones do not (rootIsServerRoot() is false; skip such tests).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// What the file holds, or what could be read of it; never throws. The server's stop reads /proc/<pid>/stat of
// every process, and a process that ends meanwhile fails that read with ESRCH.
std::string ReadTextOrEmpty(const std::string& path);

class VsftpdServer {
 public:
  VsftpdServer() : VsftpdServer(0) {}
  // maxBytesPerSecond > 0 slows every transfer down to that rate (to cut a download while it runs).
  explicit VsftpdServer(long maxBytesPerSecond);
  ~VsftpdServer();
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  bool running() const { return pid_ > 0; }
  // Why the server did not start (for the skip or failure message).
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  static const char* host() { return "127.0.0.1"; }  // the certificate names it (and "localhost")
  static const char* user() { return "anonymous"; }
  static const char* password() { return "vsftpd-test-pass"; }
  // The folder served; files put there are readable through the server.
  const std::string& root() const { return root_; }
  bool rootIsServerRoot() const { return chrooted_; }
  // The server's certificate: the CA file a client must trust.
  const std::string& caFile() const { return caFile_; }
  // A second self-signed certificate, not the server's: trusting only it must refuse the server.
  const std::string& untrustedCaFile() const { return untrustedCaFile_; }

  // Writes root()/relativePath (folders 0755, file 0644, readable by the server's session user).
  void Put(const std::string& relativePath, const std::vector<std::uint8_t>& bytes) const;
  void Put(const std::string& relativePath, const std::string& text) const;

  // Points the program's update-server settings (profile section UpdateServer of the current FLASHDESK_HOME) at
  // this server: enciphered host, user and password (default AES key), port, CaFile (caCertificate, default
  // caFile()); TLS stays required.
  void WriteUpdateServerSettings(const std::string& caCertificate = "") const;

  // Ends the server and every session at once (a running transfer is cut). Safe to call twice.
  void Stop();

  // vsftpd's own log (protocol lines and transfers), for failure messages.
  std::string Log() const;

 private:
  bool Start();

  std::string dir_, root_, caFile_, untrustedCaFile_, config_, log_, output_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
  long maxRate_ = 0;
  bool chrooted_ = false;
};

}  // namespace test
