/*
 * Checks how serial devices get COM names, using a made-up device, sysfs and configuration tree in
 * a temporary folder. Each test places files in that tree and lists it through a newly built
 * catalogue, so a number that stays the same between two listings must have been kept on disk. The
 * tests cover name parsing, stable numbering, the filter for ttyS ports, the user's map file and
 * adapters known by their by-id link.
 */
#include "platform/port_catalogue.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class PortCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the removal below clears what a
    // broken-off run with the same name left.
    root_ = fs::temp_directory_path() / ("portcat-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev/serial/by-id");
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "cfg");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Touch(const std::string& rel, const std::string& text = "") {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  // A new object on each call acts as a program restart, since nothing can be carried over in
  // memory.
  platform::PortCatalogue Cat() const {
    return platform::PortCatalogue((root_ / "dev").string(), (root_ / "sys").string(), (root_ / "cfg").string());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    // Only the file name of the device is kept, which makes the results independent of the
    // temporary root.
    for (const auto& p : Cat().List()) out.push_back(p.name + "=" + fs::path(p.device).filename().string());
    return out;
  }
  fs::path root_;
};

// Valid numbers run from 1 to 127 with no leading zero; 0 means "not a COM name".
TEST(ComPortNumber, ParsesOnlyWellFormedNames) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"COM1", 1}, {"com7", 7}, {"CoM127", 127}, {"COM128", 0}, {"COM0", 0}, {"COM01", 0},
               {"COM", 0},  {"COM3x", 0}, {"/dev/ttyS0", 0}, {"COM-1", 0}, {"LPT1", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(platform::ComPortNumber(c.name), c.number) << c.name;
}

TEST_F(PortCatalogueTest, NumbersStayStableAcrossRestartsAndVanishedDevices) {
  Touch("dev/ttyUSB0");
  Touch("dev/ttyACM0");
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1=ttyACM0", "COM2=ttyUSB0"}));
  // ttyACM0 vanishes; a new device must not take its number.
  fs::remove(root_ / "dev/ttyACM0");
  Touch("dev/ttyUSB1");
  // COM1 is free at this moment, yet ttyUSB1 gets 3 because the number stays reserved for ttyACM0.
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM2=ttyUSB0", "COM3=ttyUSB1"}));
  // It comes back and gets its old number.
  Touch("dev/ttyACM0");
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1=ttyACM0", "COM2=ttyUSB0", "COM3=ttyUSB1"}));
}

TEST_F(PortCatalogueTest, OnlyRealUartsAmongTtyS) {
  Touch("dev/ttyS0");
  Touch("dev/ttyS1");
  Touch("sys/class/tty/ttyS0/type", "4\n");
  Touch("sys/class/tty/ttyS1/type", "0\n");
  // ttyS1 has a device node, but its type of 0 keeps it off the list.
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1=ttyS0"}));
}

TEST_F(PortCatalogueTest, MapFileAddsAndOverrides) {
  Touch("dev/ttyUSB0");
  // Names may be in lower case with spaces around '='. COM200 is out of range and COM3 has no
  // absolute path, so both lines are dropped.
  Touch("cfg/com_ports.map", "# test ports\nCOM7=/dev/pts/5\ncom1 = /dev/pts/9\nCOM200=/dev/x\nCOM3=relative\n");
  auto list = Cat().List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "COM1");
  EXPECT_EQ(list[0].device, "/dev/pts/9");
  EXPECT_EQ(list[1].name, "COM2");  // the device was moved off the mapped number
  EXPECT_EQ(list[2].name, "COM7");
  EXPECT_EQ(Cat().Resolve("com7").value_or(""), "/dev/pts/5");
  EXPECT_FALSE(Cat().Resolve("COM3").has_value());
  // Resolve takes COM names only, so a device path is not passed through.
  EXPECT_FALSE(Cat().Resolve("/dev/pts/5").has_value());
}

TEST_F(PortCatalogueTest, ByIdLinkKeepsNumberWhenDeviceNodeChanges) {
  Touch("dev/ttyUSB0");
  fs::create_symlink(root_ / "dev/ttyUSB0", root_ / "dev/serial/by-id/usb-adapter-A");
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1=ttyUSB0"}));
  fs::remove(root_ / "dev/serial/by-id/usb-adapter-A");
  fs::remove(root_ / "dev/ttyUSB0");
  Touch("dev/ttyUSB0");  // another adapter takes ttyUSB0
  Touch("dev/ttyUSB1");
  fs::create_symlink(root_ / "dev/ttyUSB1", root_ / "dev/serial/by-id/usb-adapter-A");
  // The number follows the link: adapter A keeps COM1 on its new node, and the unlinked ttyUSB0 is
  // treated as a new device.
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1=ttyUSB1", "COM2=ttyUSB0"}));
}

}  // namespace
