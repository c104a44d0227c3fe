#pragma once
// A fresh FLASHDESK_HOME whose port catalogue maps COM<n> to the given terminals only.
#include <fstream>
#include <string>

#include "tests/support/answerer.h"

class BootTestHome : public test::TempHome {
 public:
  void Map(int port, const std::string& device) {
    std::ofstream(path() + "/com_ports.map", std::ios::app) << "COM" << port << "=" << device << "\n";
  }
};
