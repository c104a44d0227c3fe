// The settings through the main dialog: what a start reads (and when the chip's key is written), the chip chosen
// after loading, the stored port selection against the port list, and the port list itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/flashdesk_dlg.h"
#include "app/settings.h"
#include "engine/mcu_catalogue.h"
#include "platform/ini_file.h"
#include "platform/lang.h"
#include "platform/ui/application.h"
#include "tests/support/answerer.h"

namespace {

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services and the language are in place before a test creates the dialog.
    ui::InstallQtServices();
    platform::SetThreadUILanguage(platform::kLangChinese);
  }
  // Kept out of SetUp so that a test can first write the settings and port map that the start is
  // to read.
  void Open() {
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, false));
  }
  void WriteSettings(const std::string& text) { std::ofstream(SettingsFilePath(), std::ios::binary) << text; }
  // A file that cannot be loaded gives nullopt, so "nothing stored" holds for a missing file too.
  std::optional<std::string> Stored(const char* section, const char* key) {
    platform::IniFile ini;
    if (!ini.Load(SettingsFilePath())) return std::nullopt;
    return ini.Get(section, key);
  }

  test::TempHome home;
  test::Answerer answer;
  // Declared last and so destroyed first, while the temporary home and the answerer still exist.
  std::unique_ptr<CFlashdeskDlg> dlg;
};

TEST_F(SettingsDialogTest, FirstStartTakesTheFirstChipAndStoresItsKeyAtTheNextSave) {
  Open();
  ASSERT_FALSE(dlg->m_mcuList.empty());
  const McuPtr first = dlg->m_mcuList.front();
  EXPECT_EQ(dlg->m_currentMcu, first);
  EXPECT_EQ(dlg->MCU_type_index, first->GetTypeIndex());
  EXPECT_EQ(g_currentMcuName, platform::Utf8ToWide(first->GetName()));
  EXPECT_EQ(dlg->m_updataModeDlg.GetDlgItemText(1056), g_currentMcuName);
  // The stored defaults, not the ISP mode's 600 baud.
  EXPECT_EQ(dlg->m_nBaud, 19200);
  // Position in the baud table counted from zero: 600, 1200, 2400, 4800, 9600, 19200.
  EXPECT_EQ(dlg->m_nBaudIndex, 5);
  EXPECT_EQ(dlg->m_nPort, 1);
  EXPECT_EQ(dlg->m_nPortSel, 0);
  EXPECT_EQ(g_autoClear, 0);
  EXPECT_EQ(g_sendTimerMs, 100);
  EXPECT_EQ(g_outTimerMs, 50);
  EXPECT_FALSE(Stored("芯片型号", "MCU_TYPE_INDEX")) << "a start writes nothing";

  dlg->SaveSettings();
  // Read back from the file, not from the dialog, so this proves that the save wrote the key.
  EXPECT_EQ(Stored("芯片型号", "MCU_TYPE_INDEX"), std::to_string(first->GetTypeIndex()));
  EXPECT_EQ(Stored("COM端口", "端口"), "COM1");
  EXPECT_EQ(Stored("串口波特率", "波特率"), "19200");
}

TEST_F(SettingsDialogTest, TheSavedChipAndOptionsComeBack) {
  // This list is separate from the one the dialog loads, so the chip is compared by name below,
  // and by pointer only against the dialog's own list.
  const McuList chips = LoadMcuCatalogue();
  ASSERT_GT(chips.size(), 8u);
  const McuPtr chosen = chips[7];
  // Only some sections are written. The test thus covers both stored values and the defaults of
  // those left out.
  WriteSettings("[芯片型号]\r\nMCU_TYPE_INDEX=" + std::to_string(chosen->GetTypeIndex()) +
                "\r\n[串口波特率]\r\n波特率=115200\r\n[HEX显示]\r\nHexDis=1\r\n[接收自动清除]\r\nAutoClear=1\r\n"
                "[定时发送]\r\nSendTimer=250\r\n");
  Open();
  ASSERT_TRUE(dlg->m_currentMcu);
  EXPECT_EQ(dlg->m_currentMcu->GetName(), chosen->GetName());
  EXPECT_EQ(dlg->m_currentMcu, dlg->m_mcuList[7]);
  EXPECT_EQ(dlg->m_updataModeDlg.GetDlgItemText(1056), platform::Utf8ToWide(chosen->GetName()));
  EXPECT_EQ(dlg->m_nBaud, 115200);
  EXPECT_EQ(dlg->m_nBaudIndex, 8);
  EXPECT_EQ(g_hexDisplay, 1);
  EXPECT_EQ(g_autoClear, 1);
  EXPECT_EQ(g_sendTimerMs, 250);
  // Serial settings that are not stored start at their defaults.
  EXPECT_EQ(dlg->m_cParity, 'N');
  EXPECT_EQ(dlg->m_nDataBits, 8);
  EXPECT_EQ(dlg->m_nStopBits, 1);
  EXPECT_EQ(dlg->m_bCalibrateRc, 1);
  EXPECT_EQ(dlg->m_nUpgradeBaudSel, 0);
}

TEST_F(SettingsDialogTest, AKeyOfNoChipFallsBackToTheFirstChip) {
  const McuList chips = LoadMcuCatalogue();
  // Searching for the lowest free key, from 1 up, keeps the test valid whatever chips the
  // catalogue holds.
  int unused = 1;
  while (FindMcuByTypeIndex(chips, static_cast<std::uint16_t>(unused))) ++unused;
  WriteSettings("[芯片型号]\nMCU_TYPE_INDEX=" + std::to_string(unused) + "\n");
  Open();
  EXPECT_EQ(dlg->m_currentMcu, dlg->m_mcuList.front());
  EXPECT_EQ(dlg->MCU_type_index, dlg->m_mcuList.front()->GetTypeIndex());
}

TEST_F(SettingsDialogTest, AStoredPortIndexBeyondTheListLeavesTheSelectionAndPortAsLoaded) {
  // The map has to exist before Open, because the start builds the port list from it.
  std::ofstream(home.path() + "/com_ports.map") << "COM3=/dev/null\nCOM10=/dev/zero\n";
  WriteSettings("[COM端口]\n端口=COM7\n[COM_LIST_INDEX]\nINDEX=200\n");
  Open();
  ASSERT_GE(dlg->m_nPortCount, 2);
  // The index is replaced by 0 with port 1; the start then takes the number of the list's entry 0 (COM3: the
  // list holds only the map file's ports).
  EXPECT_EQ(dlg->m_nPortSel, 0);
  // Neither the stored 7 nor the fallback 1 survives: the number comes from the list entry that
  // ends up selected.
  EXPECT_EQ(dlg->m_nPort, 3);
  EXPECT_EQ(dlg->m_updataModeDlg.GetDlgItem(1003).GetCurSel(), 0);  // as the panel's own set-up left it
}

TEST_F(SettingsDialogTest, AStoredPortIndexInTheListSelectsItAndTakesItsNumber) {
  std::ofstream(home.path() + "/com_ports.map") << "COM3=/dev/null\nCOM10=/dev/zero\n";
  // The name and the index contradict each other on purpose. The index wins: entry 1 of the sorted
  // list is COM10, so the port becomes 10 and not 99.
  WriteSettings("[COM端口]\n端口=COM99\n[COM_LIST_INDEX]\nINDEX=1\n");
  Open();
  ASSERT_GE(dlg->m_nPortCount, 2);
  ui::Control combo = dlg->m_updataModeDlg.GetDlgItem(1003);
  EXPECT_EQ(dlg->m_nPortSel, 1);
  EXPECT_EQ(combo.GetCurSel(), 1);
  const std::wstring name = combo.GetLBText(1);
  // Guards the line below: substr(3) and stoi need a name that starts with COM and goes on with a
  // number.
  ASSERT_EQ(name.rfind(L"COM", 0), 0u);
  EXPECT_EQ(dlg->m_nPort, std::stoi(name.substr(3)));
}

TEST_F(SettingsDialogTest, ADamagedFileStartsWithDefaultsAndIsReplacedAtTheNextSave) {
  std::string garbage(3000, '\0');
  // 131 is odd, so each run of 256 bytes holds every byte value once, zero included. The damage is
  // the same on each run.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  WriteSettings(garbage);
  Open();
  EXPECT_EQ(dlg->m_nBaud, 19200);
  EXPECT_EQ(dlg->m_currentMcu, dlg->m_mcuList.front());
  dlg->SaveSettings();
  std::ifstream in(SettingsFilePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Garbage of this pattern contains zero bytes, so finding none shows that the old content was
  // replaced and not merged.
  EXPECT_EQ(text.str().find('\0'), std::string::npos);
  // rfind with position 0 tests for a prefix: the new file starts with the first section and its
  // default port.
  EXPECT_EQ(text.str().rfind("[COM端口]\r\n端口=COM1\r\n", 0), 0u);
}

TEST_F(SettingsDialogTest, PortListComesFromTheCatalogueSortedAndRefilled) {
  Open();
  // Written after the start, in the wrong order, so the list can only change through the explicit
  // refill below.
  std::ofstream(home.path() + "/com_ports.map") << "COM10=/dev/null\nCOM3=/dev/zero\n";
  const int count = dlg->EnumSerialPorts();
  EXPECT_EQ(count, dlg->m_nPortCount);
  // Picking out the two mapped names checks their order without depending on other entries in the
  // list.
  std::vector<std::wstring> ours;
  for (int i = 0; i < count; ++i) {
    const std::wstring& n = dlg->m_portNames[static_cast<std::size_t>(i)];
    if (n == L"COM3" || n == L"COM10") ours.push_back(n);
  }
  EXPECT_EQ(ours, (std::vector<std::wstring>{L"COM3", L"COM10"}));
  // Slots past the count must be empty, since the array keeps its 256 entries whatever the number
  // of ports.
  for (int i = count; i < 256; ++i) ASSERT_TRUE(dlg->m_portNames[static_cast<std::size_t>(i)].empty());

  // A device gone: the next refill drops it and clears its slot.
  std::ofstream(home.path() + "/com_ports.map", std::ios::trunc) << "COM3=/dev/zero\n";
  const int after = dlg->EnumSerialPorts();
  // Both names were in the map before and one is left, so the count falls by exactly one.
  EXPECT_EQ(after, count - 1);
  for (int i = 0; i < 256; ++i) EXPECT_NE(dlg->m_portNames[static_cast<std::size_t>(i)], L"COM10");
}

}  // namespace
