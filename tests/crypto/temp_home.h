#pragma once
// A fresh FLASHDESK_HOME for one test; removed afterwards. Keys cached from an earlier home are dropped.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/device_settings.h"
#include "tests/support/answerer.h"

class TempHome : public test::TempHome {
 public:
  TempHome() { ReloadCipherSettings(); }
  ~TempHome() { ReloadCipherSettings(); }
};
