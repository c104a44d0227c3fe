// The menu bar: the "MCU Model" popup built from a small catalogue, choosing a chip and what that resets, the
// check mark after a restart, the language commands with their restart, the firmware commands, and the buffer
// tab's page texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "app/main_dlg_program_file.h"
#include "app/settings.h"
#include "device/common_helpers.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "panels/mode_link_state.h"
#include "platform/profile.h"
#include "platform/ui/testing.h"
#include "tests/sim/programmer/sim_fw_store.h"
#include "tests/modes/window_rig.h"

namespace window_test {
namespace {

// Two families with two chips each and a family that comes back later (a group of its own).
const char kCatalogue[] = R"(<?xml version="1.0" encoding="utf-8"?>
<mcuList>
  <mcuFamily name="PX10A" id="A0" mcuType="PX10" flashSize="4" eepromSize="512">
    <mcu name="PX10A004S8" model="1040" internalName="ZPX10A004000"/>
    <mcu name="PX10A004T16" model="1041" internalName="ZPX10A004001"/>
  </mcuFamily>
  <mcuFamily name="PY30B" id="B2" mcuType="PY30" flashSize="32">
    <mcu name="PY30B032Q20" model="2320" internalName="ZPY30B032000"/>
    <mcu name="PY30B032L32" model="2321" internalName="ZPY30B032001"/>
  </mcuFamily>
  <mcuFamily name="PX10A" id="A0" mcuType="PX10" flashSize="8" eepromSize="512">
    <mcu name="PX10A008N48" model="1080" internalName="ZPX10A008000"/>
  </mcuFamily>
</mcuList>
)";

// The window with the small catalogue in place of the embedded one, menu built again, no chip chosen.
void UseSmallCatalogue(CFlashdeskDlg& d) {
  auto menu = ui::Menu::Load(IDR_MAIN_MENU);
  // The window is pointed at the new menu before the assignment below lets go of the old one.
  d.SetMenu(menu.get());
  d.m_menu = std::move(menu);
  d.m_mcuList = ParseMcuCatalogue(kCatalogue);
  // The list is handed on by its address inside the window, so it has to be filled before the menu
  // is built from it.
  SetMainMcuList(&d.m_mcuList);
  // The chip chosen so far belongs to the replaced list and must not count as the current one.
  d.m_currentMcu = nullptr;
  d.BuildMcuModelMenu();
  d.SetMenu(d.m_menu.get());
}

TEST(ChipMenu, GroupsAndCommandIdsFromTheCatalogue) {
  WindowRig rig(Options(platform::kLangEnglish));
  CFlashdeskDlg& d = rig.dlg();
  UseSmallCatalogue(d);
  EXPECT_EQ(ui::drive::MenuBarTexts(d),
            (std::vector<std::wstring>{L"&MCU Model", L"&ISP", L"&Writer", L"&Touch Debug", L"&Serial Assistant",
                                       L"&Firmware", L"&Help"}));
  ASSERT_EQ(d.m_menu->GetSubMenu(0), d.m_menuMcuModel);
  const ui::Menu& popup = *d.m_menuMcuModel;
  struct Group {
    const wchar_t* caption;
    std::vector<std::pair<int, std::wstring>> items;
  };
  // Ids run on through the groups: each is 40000 plus the chip's index in the catalogue, so the
  // second group starts at 40002 and not at 40000 again.
  const Group groups[] = {
      {L"PX10A Series", {{40000, L"PX10A004S8"}, {40001, L"PX10A004T16"}}},
      {L"PY30B Series", {{40002, L"PY30B032Q20"}, {40003, L"PY30B032L32"}}},
      {L"PX10A Series", {{40004, L"PX10A008N48"}}},
  };
  ASSERT_EQ(popup.GetItemCount(), 3);
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(popup.GetItem(g).text, groups[g].caption);
    const ui::Menu* sub = popup.GetSubMenu(g);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->GetItemCount(), static_cast<int>(groups[g].items.size()));
    for (int i = 0; i < sub->GetItemCount(); ++i) {
      EXPECT_EQ(sub->GetItem(i).id, groups[g].items[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(sub->GetItem(i).text, groups[g].items[static_cast<std::size_t>(i)].second);
    }
  }
}

TEST(ChipMenu, ChoosingAChipSetsItsKeyNameAndCheckMark) {
  WindowRig rig(Options(platform::kLangEnglish));
  CFlashdeskDlg& d = rig.dlg();
  UseSmallCatalogue(d);
  EXPECT_FALSE(ui::drive::MenuItemState(d, 40000).checked) << "no check mark while no chip is chosen";

  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, 40003));
  ASSERT_EQ(d.m_currentMcu, d.m_mcuList[3]);
  // The low byte is the catalogue index: 3 here, and 4 in 0xA004 below.
  EXPECT_EQ(d.MCU_type_index, 0x2203);  // 32 KB class, family PY30, catalogue index 3
  EXPECT_EQ(d.m_updataModeDlg.GetDlgItemText(1056), L"PY30B032L32");
  // All five ids are looked at, so a mark left on another chip would show as well.
  for (int id = 40000; id <= 40004; ++id) EXPECT_EQ(ui::drive::MenuItemState(d, id).checked, id == 40003) << id;

  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, 40004));
  EXPECT_EQ(d.MCU_type_index, 0xA004);  // 8 KB + EEPROM image
  EXPECT_FALSE(ui::drive::MenuItemState(d, 40003).checked);
  EXPECT_TRUE(ui::drive::MenuItemState(d, 40004).checked);

  // Ids beyond the list change nothing.
  for (int id : {40005, 41999, 42000}) d.OnSelectChipModel(id);
  // The five chips take 40000 to 40004, so 40005 is the first id past the end. The handler is
  // called directly because no menu item carries these ids, and the last valid choice has to stay.
  EXPECT_EQ(d.m_currentMcu, d.m_mcuList[4]);
  EXPECT_EQ(d.MCU_type_index, 0xA004);
}

// Writes n bytes that start 1, 8, 15 and wrap at 256, and returns the path in the wide form the
// window takes. The folder must exist.
std::wstring WriteBinFile(const std::string& folder, const std::string& name, std::size_t n) {
  const std::string path = folder + "/" + name;
  std::ofstream f(path, std::ios::binary);
  for (std::size_t i = 0; i < n; ++i) f.put(static_cast<char>(i * 7 + 1));
  return platform::Utf8ToWide(path);
}

TEST(ChipMenu, AChipChangeDropsTheChosenFileButKeepsTheImageAndSavesTheChip) {
  WindowRig rig(Options(platform::kLangEnglish));
  CFlashdeskDlg& d = rig.dlg();
  const std::wstring file = WriteBinFile(rig.home.path(), "program.bin", 300);
  ASSERT_TRUE(MainDlgChooseAndLoad(d, file));
  // Checksum and path have to be set at this point, or finding them reset later would prove
  // nothing.
  ASSERT_NE(d.m_nChecksum, 0u);
  ASSERT_EQ(d.GetDlgItemText(1001), file);
  // A copy, so that the image can be compared after the chip change.
  const std::vector<std::uint8_t> image = g_flashImage;
  d.m_updataModeDlg.GetDlgItem(1063).EnableWindow(false);  // as a busy state leaves "Erase Chip"

  const int chosen = 7;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MCU_MODEL_FIRST + chosen));
  EXPECT_EQ(d.m_strFilePath, L"No File Selected!");
  EXPECT_EQ(d.GetDlgItemText(1001), L"No File Selected!");
  EXPECT_EQ(d.m_nChecksum, 0u);
  EXPECT_EQ(d.GetDlgItemText(1026), L"Checksum: 00000000");
  const std::vector<std::uint8_t>& view = d.m_writeBuffDlg.GetData();
  // all_of is true for an empty range, so an empty view has to be ruled out first.
  ASSERT_FALSE(view.empty());
  EXPECT_TRUE(std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(g_flashImage, image) << "the loaded image itself stays";
  EXPECT_TRUE(d.m_updataModeDlg.GetDlgItem(1063).IsWindowEnabled());
  const McuPtr chip = d.m_mcuList[chosen];
  // The settings are read back from the file, not from the window: the choice is saved at once and
  // not only when the program closes.
  EXPECT_EQ(LoadSettingsFile(SettingsFilePath(), d.m_nPortCount, std::nullopt).mcuTypeIndex, chip->GetTypeIndex());
}

TEST(ChipMenu, WithoutAChosenFileAChipChangeLeavesTheTextsAlone) {
  WindowRig rig(Options(platform::kLangEnglish));
  CFlashdeskDlg& d = rig.dlg();
  // A checksum is planted while no file is chosen, so a reset made without regard to the file
  // would show.
  d.m_nChecksum = 0x1234;
  d.SetDlgItemText(1026, L"Checksum: 00001234");
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MCU_MODEL_FIRST + 2));
  EXPECT_EQ(d.m_nChecksum, 0x1234u);
  EXPECT_EQ(d.GetDlgItemText(1026), L"Checksum: 00001234");
}

TEST(ChipMenu, TheChosenChipIsCheckedAgainAfterARestart) {
  WindowRig rig;
  const int chosen = 12;
  // The embedded catalogue is used here, so the index is checked against its size before it is
  // looked up.
  ASSERT_GT(rig.dlg().m_mcuList.size(), static_cast<std::size_t>(chosen));
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_MCU_MODEL_FIRST + chosen));
  // Kept by value because the window it comes from is replaced by the next step.
  const int key = rig.dlg().MCU_type_index;
  rig.OpenWindow();
  // Taken only after the window was opened again; a reference from before would mean the old
  // window.
  CFlashdeskDlg& d = rig.dlg();
  EXPECT_EQ(d.MCU_type_index, key);
  EXPECT_TRUE(ui::drive::MenuItemState(d, ID_MCU_MODEL_FIRST + chosen).checked);
  // The first chip is unmarked, so the mark comes from the saved choice and is not a default.
  EXPECT_FALSE(ui::drive::MenuItemState(d, ID_MCU_MODEL_FIRST).checked);
  EXPECT_EQ(d.m_updataModeDlg.GetDlgItemText(1056), platform::Utf8ToWide(d.m_mcuList[chosen]->GetName()));
}

// --- language ---

struct LanguageRow {
  int command;
  int stored;    // LangID before (0: none stored)
  int expected;  // LangID written
};

class LanguageSwitch : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(LanguageSwitch, StoresTheChoiceAndTheSettingsThenRestarts) {
  const LanguageRow r = GetParam();
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  // A stored value of 0 skips the write and leaves the profile as the rig made it.
  if (r.stored) platform::WriteProfileInt("General", "LangID", r.stored);
  d.m_nPortSel = 0;
  // Changed only in the window, so finding it in the settings file shows that the command saved
  // it.
  d.m_nBaud = 57600;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, r.command));
  EXPECT_EQ(platform::GetProfileInt("General", "LangID", 0), r.expected);
  EXPECT_EQ(LoadSettingsFile(SettingsFilePath(), d.m_nPortCount, std::nullopt).baud, 57600)
      << "the settings are written before the program ends";
  // The new start and the termination are recorded by the answerer, so the test process itself
  // goes on.
  ASSERT_EQ(rig.answer.starts().size(), 1u);
  EXPECT_EQ(rig.answer.starts()[0].exe, GetModulePath());
  EXPECT_TRUE(rig.answer.starts()[0].args.empty());
  EXPECT_EQ(rig.answer.terminations(), std::vector<int>{0});
}

// 1033 is English and 2052 is Chinese. Choosing the language that is already stored still writes
// it, saves the settings and restarts, as the last two rows show.
INSTANTIATE_TEST_SUITE_P(Commands, LanguageSwitch,
                         ::testing::Values(LanguageRow{ID_LANGUAGE_ENGLISH, 0, 1033},
                                           LanguageRow{ID_LANGUAGE_CHINESE, 1033, 2052},
                                           LanguageRow{ID_LANGUAGE_CHINESE, 2052, 2052},  // already active
                                           LanguageRow{ID_LANGUAGE_ENGLISH, 1033, 1033}));

TEST(LanguageMenu, CheckMarkFollowsTheStoredLanguage) {
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  EXPECT_TRUE(ui::drive::MenuItemState(d, ID_LANGUAGE_CHINESE).checked);
  EXPECT_FALSE(ui::drive::MenuItemState(d, ID_LANGUAGE_ENGLISH).checked);
  platform::WriteProfileInt("General", "LangID", 1033);
  // The profile was changed without the command, so the marks can follow only if they are worked
  // out from the stored value each time the menu is asked.
  EXPECT_FALSE(ui::drive::MenuItemState(d, ID_LANGUAGE_CHINESE).checked);
  EXPECT_TRUE(ui::drive::MenuItemState(d, ID_LANGUAGE_ENGLISH).checked);
}

// A profile the switch may not replace (read-only here) is kept with all its keys; the user is told, and the
// program does not start again in a language it could not store.
TEST(LanguageMenu, AProfileThatCannotBeWrittenIsKeptAndTheUserIsTold) {
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  const std::string path = platform::ProfilePath();
  // The second section shows whether keys that have nothing to do with the language survive.
  const std::string before = "[General]\r\nLangID=2052\r\n[Keys]\r\nKey1=0123\r\n";
  { std::ofstream(path, std::ios::binary) << before; }
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The box has to name the profile's path, so the user can tell which file could not be written.
  rig.answer.ExpectBoxContaining(platform::Utf8ToWide(path));
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_LANGUAGE_ENGLISH));
  std::ifstream in(path, std::ios::binary);
  // Read in binary and compared byte for byte, line ends included, so even a rewrite with the same
  // keys but another layout would fail.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_TRUE(rig.answer.starts().empty());
  EXPECT_TRUE(rig.answer.terminations().empty());
  ::chmod(path.c_str(), 0644);
}

TEST(LanguageMenu, RefusedWhileAnOperationRuns) {
  WindowRig rig;
  CFlashdeskDlg& d = rig.dlg();
  d.EnterBusyUi();
  for (int id : {ID_LANGUAGE_CHINESE, ID_LANGUAGE_ENGLISH}) {
    EXPECT_FALSE(ui::drive::MenuItemState(d, id).enabled) << id;
    EXPECT_FALSE(ui::drive::ChooseMenuItem(d, id)) << id;
  }
  // The idle state is restored first, so that the next refusal can come only from the ISP state.
  d.RestoreIdleUi();
  SetIspState(ISP_SYNC);  // an ISP run between its steps
  EXPECT_FALSE(ui::drive::MenuItemState(d, ID_LANGUAGE_ENGLISH).enabled);
  // Has to run before the state goes back to idle, since it tests the handler's own check and not
  // the greyed menu item.
  d.OnLanguageEnglish();  // even reached directly, the command does nothing
  SetIspState(ISP_IDLE);
  EXPECT_TRUE(rig.answer.starts().empty());
  EXPECT_TRUE(rig.answer.terminations().empty());
  // The stored language is still Chinese, so neither refused attempt wrote anything.
  EXPECT_EQ(platform::GetProfileInt("General", "LangID", 0), 2052);
  EXPECT_TRUE(ui::drive::MenuItemState(d, ID_LANGUAGE_ENGLISH).enabled);
}

// --- firmware commands ---

TEST(FirmwareMenu, RefusedDuringTouchDebugging) {
  WindowRig rig(Options(platform::kLangEnglish, "", true));
  CFlashdeskDlg& d = rig.dlg();
  EXPECT_TRUE(ui::drive::MenuItemState(d, ID_FIRMWARE_UPDATE).enabled);
  g_touchUsbConnected = 1;
  EXPECT_FALSE(ui::drive::MenuItemState(d, ID_FIRMWARE_UPDATE).enabled);
  rig.answer.ExpectBox(L"Please finish the touch debugging first.");
  // Unlike the update command, which is greyed, the manager command can still be chosen and
  // answers with a box.
  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_FIRMWARE_MANAGER));
  ASSERT_EQ(rig.answer.boxes().size(), 1u);
  EXPECT_EQ(rig.answer.boxes()[0].caption, L"Tip");
  EXPECT_EQ(rig.answer.boxes()[0].flags & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
  // The serial road counts only while its port is open.
  g_touchUsbConnected = 0;
  // The flag alone does not block the command; only together with m_bPortOpen below does it.
  g_touchSerialActive = 1;
  EXPECT_TRUE(ui::drive::MenuItemState(d, ID_FIRMWARE_UPDATE).enabled);
  d.m_bPortOpen = 1;
  EXPECT_FALSE(ui::drive::MenuItemState(d, ID_FIRMWARE_UPDATE).enabled);
  d.m_bPortOpen = 0;
  // The touch flags are globals and outlive the rig, so they are cleared for the tests that follow
  // in the same process.
  g_touchSerialActive = 0;
}

TEST(FirmwareMenu, FirmwareStoreNeedsTheProgrammer) {
  WindowRig rig(Options(platform::kLangEnglish));
  // Expected boxes are announced before the command that raises them, because the box is answered
  // while the command runs.
  rig.answer.ExpectBox(L"The ZEMRIK Tool was not found. Please insert it into your computer.");
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_FIRMWARE_MANAGER));
  ASSERT_EQ(rig.answer.boxes().size(), 1u);
  EXPECT_EQ(rig.answer.boxes()[0].caption, L"Tip");

  rig.programmer = std::make_shared<sim::SimProgrammer>();
  sim::HidBus::Instance().Plug(rig.programmer);
  // The store works on the rig's programmer by reference. It is declared after the rig and so goes
  // away first.
  sim::SimFirmwareStore store(*rig.programmer);
  // With the programmer the store dialog opens over the main window.
  int shown = 0;
  ui::drive::SetModalHook([&](ui::Dialog& dlg) {
    shown = dlg.GetTemplateId();
    // The hook ends the dialog at once, so the command returns instead of waiting for a user.
    dlg.EndDialog(ui::IDCANCEL);
  });
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_FIRMWARE_MANAGER));
  // The hook refers to the local variable shown, so it is removed before that goes out of scope.
  ui::drive::SetModalHook(nullptr);
  EXPECT_EQ(shown, 104);
  // The list of boxes keeps the one from the first attempt, so a count of 1 means that none was
  // added.
  EXPECT_EQ(rig.answer.boxes().size(), 1u) << "no further box";
}

TEST(FirmwareMenu, CommandsOfLaterDialogsSaySo) {
  WindowRig rig(Options(platform::kLangEnglish));
  std::wstring caption;
  ui::drive::SetModalHook([&](ui::Dialog& d) {
    caption = d.GetWindowText();
    d.EndDialog(platform::IDCANCEL);
  });
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig.dlg(), ID_FIRMWARE_UPDATE));  // the firmware update dialog itself
  ui::drive::SetModalHook(nullptr);
  // The caption stays empty if no dialog opens, so this also checks that the command opened one.
  EXPECT_EQ(caption, L"ZEMRIK Tool Update");
}

// --- buffer tab ---

TEST(BufferPage, PageZeroShowsTheChecksumAndTheFileSize) {
  WindowRig rig(Options(platform::kLangEnglish));
  CFlashdeskDlg& d = rig.dlg();
  d.m_nChecksum = 0x12AB;
  d.m_nProgramLength = 1536;
  d.ShowBufferPage(0);
  EXPECT_EQ(d.m_nBufferPage, 0);
  EXPECT_TRUE(d.m_writeBuffDlg.IsShown());
  // The checksum is shown as eight upper-case hex digits, padded with zeros.
  EXPECT_EQ(d.GetDlgItemText(1026), L"Checksum: 000012AB");
  // The size is in units of 1024 bytes with three decimals: 1536 / 1024 = 1.500.
  EXPECT_EQ(d.GetDlgItemText(1031), L"FILE SIZE: 1.500 KB");
  // Changed before page 1 is shown, so that a refresh of the text on that page would be seen.
  d.m_nChecksum = 1;
  d.ShowBufferPage(1);
  EXPECT_EQ(d.m_nBufferPage, 1);
  EXPECT_FALSE(d.m_writeBuffDlg.IsShown());
  // Still the old value: page 1 hides the buffer view and leaves the checksum text as page 0 wrote
  // it.
  EXPECT_EQ(d.GetDlgItemText(1026), L"Checksum: 000012AB");
}

}  // namespace
}  // namespace window_test
