#pragma once
// A connected pair for end-to-end tests: a fresh config folder mapping COM7 to a simulated target, and a fresh
// copy of the driver loaded by the test host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/driver/driver_host.h"
#include "tests/sim/target/sim_target.h"

namespace host {

using Bytes = std::vector<std::uint8_t>;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.MapPort(7, sim_.SlavePath()); }
  void TearDown() override {
    for (const std::string& p : sim_.Problems()) ADD_FAILURE() << "target saw: " << p;
  }
  // Connects with options -S7 and the given extra option text; clears what the connect recorded.
  void Connect(const std::string& extra = "-O1792") {
    ASSERT_EQ(h_.Connect("-S7 " + extra), 0);
    sim_.ClearRequests();
    h_.ClearRecords();
  }
  std::vector<Bytes> RawFrames() {
    std::vector<Bytes> v;
    for (const auto& r : sim_.Requests()) v.push_back(r.raw);
    return v;
  }
  std::vector<std::uint8_t> Codes() {
    std::vector<std::uint8_t> v;
    for (const auto& r : sim_.Requests()) v.push_back(r.code);
    return v;
  }
  std::size_t CountCode(std::uint8_t code) { return sim_.RequestsWithCode(code).size(); }

  TempHome home_;
  sim::SimTarget sim_;
  DriverHost h_;
};

inline AgdiAddr Addr(std::uint32_t a) {
  AgdiAddr r{};
  r.address = a;
  return r;
}

}  // namespace host
