// A COM port that cannot be opened, from the ISP panel's Program: the open-failure box as before, and one red
// log line with the port, its device and the system's reason, in the window's language.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/isp_state.h"
#include "platform/tty_line.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace window_test {
namespace {

enum class PortFault {
  kDeviceGone,     // the map names a device file that is not there (adapter unplugged)
  kHeldElsewhere,  // the device exists and another program holds it
  kNoDevice,       // the port was listed, then its map line went away
};

struct PortCase {
  const char* name;
  PortFault fault;
  platform::LangId lang;
  std::wstring box;
  // The expected line; "{dev}" stands for the port's device path.
  std::wstring line;
};

class PortOpenFailure : public ::testing::TestWithParam<PortCase> {};

std::wstring Replace(std::wstring text, const std::wstring& what, const std::wstring& with) {
  const auto at = text.find(what);
  if (at != std::wstring::npos) text.replace(at, what.size(), with);
  return text;
}

TEST_P(PortOpenFailure, TheBoxAndOneLineNamingPortDeviceAndReason) {
  const PortCase c = GetParam();
  chipsim::ChipConfig cfg;
  chipsim::BootloaderChip chip(cfg);
  chipsim::PtyPeer pty(chip);
  WindowRig rig(Options(c.lang, "COM7=" + pty.SlavePath() + "\n"));
  CFlashdeskDlg& d = rig.dlg();

  const std::string file = rig.home.path() + "/firmware.bin";
  std::ofstream(file, std::ios::binary) << std::string(512, '\x5A');
  ui::drive::DropFiles(d, {platform::Utf8ToWide(file)});
  ASSERT_EQ(d.m_strFilePath, platform::Utf8ToWide(file));

  ui::Control ports = rig.isp().GetDlgItem(1003);
  const int com7 = ports.FindStringExact(-1, L"COM7");
  ASSERT_GE(com7, 0);
  ASSERT_TRUE(ui::drive::SelectByUser(ports, com7));

  std::string device = pty.SlavePath();
  int holder = -1;
  switch (c.fault) {
    case PortFault::kDeviceGone:
      device = rig.home.path() + "/ttyUSB9";
      rig.WriteComPortMap("COM7=" + device + "\n");
      break;
    case PortFault::kHeldElsewhere:
      holder = platform::OpenTtyExclusive(device);
      ASSERT_GE(holder, 0);
      break;
    case PortFault::kNoDevice:
      rig.WriteComPortMap("COM8=" + pty.SlavePath() + "\n");
      break;
  }

  d.m_log.Clear();
  rig.answer.ExpectBox(c.box);
  ASSERT_TRUE(ui::drive::Click(rig.isp().GetDlgItem(1033)));
  if (holder >= 0) platform::CloseTty(holder);

  const std::wstring line = Replace(c.line, L"{dev}", platform::Utf8ToWide(device));
  EXPECT_EQ(rig.Log(), (std::vector<LogLine>{{line, true}}));
  EXPECT_EQ(rig.answer.boxes().size(), 1u);
  EXPECT_EQ(g_ispState, ISP_IDLE) << "nothing starts";
  EXPECT_FALSE(d.m_serialPort.IsOpen());
  pty.Stop();
  EXPECT_TRUE(chip.Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortOpenFailure,
    ::testing::Values(
        PortCase{"device_gone", PortFault::kDeviceGone, platform::kLangEnglish, L"Failed to open the serial port.",
                 L"--> COM7 ({dev}) cannot be opened: No such file or directory"},
        PortCase{"held_elsewhere", PortFault::kHeldElsewhere, platform::kLangEnglish,
                 L"Failed to open the serial port.", L"--> COM7 ({dev}) cannot be opened: Device or resource busy"},
        PortCase{"held_elsewhere_chinese", PortFault::kHeldElsewhere, platform::kLangChinese, L"打开串口失败。",
                 L"--> COM7（{dev}）无法打开：Device or resource busy"},
        PortCase{"no_device", PortFault::kNoDevice, platform::kLangEnglish, L"Failed to open the serial port.",
                 L"--> COM7 has no device on this computer."}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace window_test
