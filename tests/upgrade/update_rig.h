#pragma once
// Pieces of the firmware-update tests: a view that records what a road reports, a clock whose pauses are
// short, images, and an update server (vsftpd over TLS on loopback) with manifests.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_settings.h"
#include "engine/programmer_update.h"
#include "platform/text.h"
#include "tests/support/answerer.h"
#include "tests/support/vsftpd_server.h"

namespace uptest {

using Image = std::vector<std::uint8_t>;

// Pauses are recorded and take no time of their own: a pause runs the hook the test gives (for a programmer
// that leaves the bus, the wait until it is back), so what the program finds after a pause never depends on
// how fast the machine is.
class ShortClock : public platform::Clock {
 public:
  std::uint64_t NowMs() const override { return platform::RealClock().NowMs(); }
  void SleepMs(unsigned ms) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pauses_.push_back(ms);
      hook = onPause_;
    }
    if (hook) hook();
  }
  void OnPause(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    onPause_ = std::move(hook);
  }
  std::vector<unsigned> pauses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<unsigned> pauses_;
  std::function<void()> onPause_;
};

class RecordingView : public FirmwareUpdateView {
 public:
  void Begin() override { Add("begin"); }
  void End() override { Add("end"); }
  void SetStatus(unsigned id) override { Add("status " + std::to_string(id)); }
  void SetProgress(int p) override {
    std::lock_guard<std::mutex> lock(mu_);
    progress_.push_back(p);
  }
  void Message(const std::wstring& text) override { Add("box " + platform::WideToUtf8(text)); }
  void ClearToolQuery() override { Add("clear query"); }
  platform::Clock& Clock() override { return clock; }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Events without the tool-query clears.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e != "clear query") out.push_back(e);
    }
    return out;
  }
  std::vector<int> progress() const {
    std::lock_guard<std::mutex> lock(mu_);
    return progress_;
  }
  ShortClock clock;

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<int> progress_;
};

inline Image Pattern(std::size_t n, std::uint8_t seed = 0) {
  Image v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 31 + seed) ^ (i >> 8));
  return v;
}

// An image the USB road accepts: the marker word at 0x5800.
inline Image UsbImage(std::size_t n, std::uint8_t seed = 0) {
  Image v = Pattern(n, seed);
  v[0x5800] = 0x55;
  v[0x5801] = 0xAA;
  v[0x5802] = 0x55;
  v[0x5803] = 0xAA;
  return v;
}

inline void WriteFile(const std::string& path, const Image& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// MD5 by the system's md5sum, so that the program's own hash is not checked against itself.
inline std::string SystemMd5(const Image& bytes) {
  char tmpl[] = "/tmp/flashdesk-md5-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ::close(fd);
  WriteFile(tmpl, bytes);
  std::string cmd = std::string("md5sum ") + tmpl;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  char out[64] = {};
  if (p) {
    if (std::fgets(out, sizeof out, p) == nullptr) out[0] = 0;
    ::pclose(p);
  }
  std::remove(tmpl);
  return std::string(out, std::min<std::size_t>(32, std::char_traits<char>::length(out)));
}

inline std::string Manifest(const std::string& ver, const std::string& path, const std::string& hash) {
  return "<fw><latest ver=\"" + ver + "\"/><firmwares><item ver=\"0.9\" path=\"/old\" hash=\"x\"/><item ver=\"" +
         ver + "\" path=\"" + path + "\" hash=\"" + hash + "\"/></firmwares></fw>";
}

// A fresh home with the update server pointed at a vsftpd on loopback.
class ServerHome {
 public:
  ServerHome() {
    ReloadCipherSettings();
    if (ftp.running()) ftp.WriteUpdateServerSettings();
    ReloadCipherSettings();
  }
  ~ServerHome() { ReloadCipherSettings(); }
  void Map(int port, const std::string& device) const {
    std::ofstream(home.path() + "/com_ports.map", std::ios::app) << "COM" << port << "=" << device << "\n";
  }
  bool usable() const { return ftp.running() && ftp.rootIsServerRoot(); }
  std::string why() const { return ftp.running() ? "vsftpd runs without chroot: absolute paths unusable" : ftp.error(); }

  test::TempHome home;
  test::VsftpdServer ftp;
};

}  // namespace uptest
