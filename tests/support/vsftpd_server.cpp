/*
 * Builds a private folder with certificates, password list and configuration, then runs vsftpd
 * from it as a child process. The constructor prepares the files once and calls Start up to three
 * times; Start picks new ports, rewrites the configuration, forks and waits for a greeting. pid_
 * is the shared state: above zero the server counts as running, and Stop and a failed Start set it
 * back to -1. Setup failures do not throw but leave a text in error_. The destructor stops the
 * server before it removes the folder.
 */
#include "vsftpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/profile.h"

namespace fs = std::filesystem;

namespace test {
namespace {

constexpr char kVsftpd[] = "/usr/sbin/vsftpd";
constexpr char kOpenssl[] = "/usr/bin/openssl";
// The program's default AES key, with which the update-server settings are stored.
constexpr char kAesKeyHex[] = "5e05db9e2aff61a5d0956a08c0bb9dc2";

}  // namespace

std::string ReadTextOrEmpty(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      // A signal interrupted the read before any data came, so it is repeated; another error ends
      // the loop and keeps what was read so far.
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return text;
}

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// In a forked child: stdout and stderr to outputPath, then argv; never returns.
[[noreturn]] void ExecWithOutput(const std::vector<char*>& argv, const std::string& outputPath) {
  const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // When the output file does not open, the program still runs, with the outputs inherited from
  // the test.
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  execv(argv[0], argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
  // the test process; the parent sees status 127.
  _exit(127);
}

// Runs argv with stdout and stderr to outputPath (or /dev/null); the exit status, -1 when it did not run.
int Run(const std::vector<std::string>& args, const std::string& outputPath = "/dev/null") {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the fork. The array is built before
  // forking, so the child has nothing left to allocate.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) ExecWithOutput(argv, outputPath);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A program killed by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port on 127.0.0.1 that nobody listens on at this moment.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads the choice back. On
  // failure the result stays 0, which Start checks for.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// True once a "220" greeting arrives on port.
bool Greets(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{s, POLLIN, 0};
    char buf[64] = {};
    // Waits up to 5 s for the greeting. Reading one byte less than the zeroed buffer holds keeps
    // the text terminated.
    if (poll(&p, 1, 5000) == 1 && read(s, buf, sizeof buf - 1) >= 3) ok = std::string(buf).rfind("220", 0) == 0;
  }
  close(s);
  return ok;
}

// Every process below root (children, their children, ...), from the parent ids in /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadTextOrEmpty("/proc/" + name + "/stat");
    const std::size_t close = stat.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // The state letter and the parent id follow the last parenthesis: "42 (a) b) S 7" gives S and
    // 7, so the pair (42, 7) is stored.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2) {
      parents.emplace_back(static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(ppid));
    }
  }
  std::vector<pid_t> found = {root};
  // The list grows while it is walked, so grandchildren are found too: from root 10 with pairs
  // (11, 10) and (12, 11) it becomes 10, 11, 12. An index is used because push_back may move the
  // elements and invalidate iterators.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

bool MakeCertificate(const std::string& dir, const std::string& name) {
  // -nodes leaves the key without a passphrase, so the server can load it unattended. The
  // certificate is self-signed and therefore serves as its own CA file; the IP entry matches the
  // address that host() returns.
  return Run({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
              "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", dir + "/" + name + ".key",
              "-out", dir + "/" + name + ".pem"}) == 0;
}

}  // namespace

VsftpdServer::VsftpdServer(long maxBytesPerSecond) : maxRate_(maxBytesPerSecond) {
  if (access(kVsftpd, X_OK) != 0 || access(kOpenssl, X_OK) != 0) {
    error_ = "vsftpd or openssl is not installed (bash tools/install-deps.sh tests)";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "flashdesk-vsftpd-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error_ = "no temporary folder for vsftpd";
    return;
  }
  // Set only once the folder exists: mkdtemp has replaced the X characters in place, and the
  // destructor removes nothing while dir_ is empty.
  dir_ = pattern;
  root_ = dir_ + "/root";
  caFile_ = dir_ + "/server.pem";
  untrustedCaFile_ = dir_ + "/other.pem";
  config_ = dir_ + "/vsftpd.conf";
  log_ = dir_ + "/vsftpd.log";
  output_ = dir_ + "/vsftpd.out";
  mkdir(root_.c_str(), 0755);
  // The umask can take bits away from mkdir's mode; chmod sets them regardless, so that the
  // session user can enter the folder.
  chmod(root_.c_str(), 0755);
  mkdir((dir_ + "/empty").c_str(), 0755);
  if (!MakeCertificate(dir_, "server") || !MakeCertificate(dir_, "other")) {
    error_ = "openssl could not make the test certificates";
    return;
  }
  WriteText(dir_ + "/passwords", std::string(password()) + "\n");
  // Root runs sessions as the package's "ftp" user inside a chroot; anyone else runs them as itself.
  chrooted_ = geteuid() == 0 && getpwnam("ftp") != nullptr;
  // A port found free can be taken before vsftpd binds it: try a few times.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) Start();
}

VsftpdServer::~VsftpdServer() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool VsftpdServer::Start() {
  port_ = FreePort();
  int pasv = FreePort();
  if (port_ == 0 || pasv == 0) {
    error_ = "no free loopback port";
    return false;
  }
  // Keeps all 16 passive ports within the valid range: 65530 becomes 65514, and the range ends at
  // 65529.
  if (pasv > 65535 - 16) pasv -= 16;
  std::ostringstream c;
  // background=NO matters for the process handling: vsftpd stays the process that fork returned,
  // so pid_ names the listener and waitpid notices its exit. With maxRate_ 0 the transfer rate is
  // not limited.
  c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
    << "background=NO\n"
    << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
    << "anon_root=" << root_ << "\n"
    << "no_anon_password=NO\nsecure_email_list_enable=YES\nemail_password_file=" << dir_ << "/passwords\n"
    << (chrooted_ ? "ftp_username=ftp\n" : "run_as_launching_user=YES\n")
    << "secure_chroot_dir=" << dir_ << "/empty\n"
    << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
    << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << pasv << "\npasv_max_port=" << pasv + 15
    << "\n"
    << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
    << "require_ssl_reuse=YES\nssl_ciphers=HIGH\n"
    << "rsa_cert_file=" << dir_ << "/server.pem\nrsa_private_key_file=" << dir_ << "/server.key\n"
    << "anon_max_rate=" << maxRate_ << "\n"
    << "idle_session_timeout=60\ndata_connection_timeout=60\n"
    << "vsftpd_log_file=" << log_ << "\nxferlog_enable=YES\nlog_ftp_protocol=YES\n";
  WriteText(config_, c.str());
  chmod(config_.c_str(), 0600);

  const std::string exe = kVsftpd;
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(config_.c_str()), nullptr};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Own process group (stopped as one), and ended with the test process.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, its death signal would never arrive; a changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(1);
    ExecWithOutput(argv, output_);
  }
  // Also done by the child. Whichever side runs first, the group exists before Stop signals it.
  setpgid(pid, pid);
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The exit check comes before the probe, so a server that failed to start is reported at once
    // with its output instead of after the deadline.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its id may be reused, so Stop must not signal it. It also
      // lets the constructor try again.
      pid_ = -1;
      error_ = "vsftpd ended at start: " + ReadTextOrEmpty(output_);
      return false;
    }
    if (Greets(port_)) {
      // Drops the text left by an earlier failed attempt.
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "vsftpd did not answer on its port: " + ReadTextOrEmpty(output_);
  Stop();
  return false;
}

void VsftpdServer::Stop() {
  if (pid_ <= 0) return;
  // Sessions are forked processes that may leave the process group: stop the listener so that no new one
  // starts, find every descendant while they still hang below it, then end them all.
  kill(pid_, SIGSTOP);
  std::vector<pid_t> tree;
  // A process can fork between being listed and being stopped. Further passes pick up such
  // children, and tree keeps the result of the last pass.
  for (int pass = 0; pass < 3; ++pass) {
    tree = Descendants(pid_);
    for (pid_t p : tree) kill(p, SIGSTOP);
  }
  for (pid_t p : tree) kill(p, SIGKILL);
  // The negative id addresses the whole process group. SIGKILL also ends stopped processes, so no
  // SIGCONT is needed first.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  // Reaps the listener, so no zombie is left and pid_ can be dropped.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void VsftpdServer::Put(const std::string& relativePath, const std::vector<std::uint8_t>& bytes) const {
  Put(relativePath, std::string(bytes.begin(), bytes.end()));
}

void VsftpdServer::Put(const std::string& relativePath, const std::string& text) const {
  fs::path folder = root_;
  // A leading slash is removed, since joining an absolute path would replace root_: "/a/b.txt"
  // becomes root_/a/b.txt.
  const fs::path rel = fs::path(relativePath).relative_path();
  for (const fs::path& part : rel.parent_path()) {
    folder /= part;
    // Fails without effect when the folder already exists; the chmod then just sets the same mode
    // again.
    mkdir(folder.c_str(), 0755);
    chmod(folder.c_str(), 0755);
  }
  const std::string path = (fs::path(root_) / rel).string();
  WriteText(path, text);
  chmod(path.c_str(), 0644);
}

void VsftpdServer::WriteUpdateServerSettings(const std::string& caCertificate) const {
  // AES-128-ECB of the text padded with zero bytes to whole blocks, as hex.
  auto encipher = [this](const std::string& text, std::size_t blocks) {
    std::string plain = text;
    // -nopad accepts whole blocks only. The 9 characters of the host grow to 16 bytes; the 16
    // characters of the password grow to 32, so its second block is all padding.
    plain.resize(blocks * 16, '\0');
    const std::string in = dir_ + "/setting.in", out = dir_ + "/setting.out";
    WriteText(in, plain);
    if (Run({kOpenssl, "enc", "-aes-128-ecb", "-nopad", "-K", kAesKeyHex, "-in", in, "-out", out}) != 0) return
        std::string();
    const std::string cipher = ReadTextOrEmpty(out);
    std::string hex;
    // Room for two hex digits and the terminating zero.
    char b[3];
    for (unsigned char ch : cipher) {
      std::snprintf(b, sizeof b, "%02x", ch);
      hex += b;
    }
    return hex;
  };
  // One block gives 32 hex digits, the password's two blocks give 64.
  platform::WriteProfileString("UpdateServer", "Server", encipher(host(), 1));
  platform::WriteProfileString("UpdateServer", "User", encipher(user(), 1));
  platform::WriteProfileString("UpdateServer", "Password", encipher(password(), 2));
  platform::WriteProfileInt("UpdateServer", "Port", port_);
  platform::WriteProfileString("UpdateServer", "CaFile", caCertificate.empty() ? caFile_ : caCertificate);
}

std::string VsftpdServer::Log() const { return ReadTextOrEmpty(log_); }

}  // namespace test
