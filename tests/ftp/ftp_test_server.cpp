/*
 * Starts the Python FTP server as a child process and learns its port from the first line it
 * prints. The constructor blocks until that line arrives, the child closes its output or 30
 * seconds pass; failure shows only as port 0. The destructor kills the child and reaps it.
 */
#include "ftp_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

extern char** environ;

FtpTestServer::FtpTestServer(const std::string& root, const std::string& user, const std::string& password,
                             const std::string& tlsDir) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"/usr/bin/python3", FTP_TEST_SERVER_SCRIPT, "--root", root,
                                   "--user", user, "--password", password};
  if (!tlsDir.empty()) {
    args.push_back("--tls");
    args.push_back(tlsDir);
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this loop and outlive
  // the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = root + "/../ftp_server.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // After a failed spawn pid_ has no defined value; -1 keeps the destructor from signalling
  // anything.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Without this the parent would hold the pipe open itself and never see its end if the child
  // died.
  close(out[1]);
  // Wait (generously, the machine may be loaded) for "PORT <n>\n".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1) port_ = 0;
}

FtpTestServer::~FtpTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}
