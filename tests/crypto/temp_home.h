#pragma once
// A fresh FLASHDESK_HOME for one test; removed afterwards. Keys cached from an earlier home are dropped.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/device_settings.h"

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "flashdesk-h2-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv("FLASHDESK_HOME", path_.c_str(), 1);
    ReloadCipherSettings();
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ReloadCipherSettings();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
