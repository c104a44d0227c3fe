// The English window holds no Chinese text: the main window in each mode, the dialogs it opens, the log's menu
// and the boxes of the shell, the serial port and the serial assistant, each driven by what shows it. The same
// boxes in the Chinese window keep their Chinese texts.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/flashdesk_dlg.h"
#include "device/serial_port.h"
#include "engine/encrypted_file.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/layout.h"
#include "platform/ui/menu.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"
#include "tests/sim/programmer/sim_fw_store.h"
#include "tests/uart_assistant/assistant_rig.h"

namespace {

using platform::kLangChinese;
using platform::kLangEnglish;
using window_test::Options;
using window_test::WindowRig;

// CJK ideographs, radicals and punctuation. Full-width forms (U+FF00 on) are not counted: the English texts
// "Checksum：00000000" and the file tooltip use the full-width colon as they are given.
bool HasChinese(const std::wstring& s) {
  for (wchar_t c : s)
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) return true;
  return false;
}

// The language menu names Chinese in Chinese in both languages.
constexpr wchar_t kChineseLanguageItem[] = L"menu 33023: 中文(&Z)";

std::vector<std::wstring> ChineseTexts(ui::Window& window, const std::wstring& where) {
  std::vector<std::wstring> found;
  for (const std::wstring& t : ui::drive::WindowTexts(window))
    if (HasChinese(t) && t != kChineseLanguageItem) found.push_back(where + L" / " + t);
  return found;
}

std::string Join(const std::vector<std::wstring>& texts) {
  std::string out;
  for (const auto& t : texts) out += platform::WideToUtf8(t) + "\n";
  return out;
}

std::vector<std::wstring> MenuTexts(const ui::Menu& m) {
  std::vector<std::wstring> out;
  for (int i = 0; i < m.GetItemCount(); ++i)
    if (!m.GetItem(i).separator) out.push_back(m.GetItem(i).text);
  return out;
}

// Every layout table but the command-line programming dialog's (108, Chinese in both languages), and the menu bar.
TEST(EnglishUi, LayoutTablesAndMenusHaveEnglishTexts) {
  std::vector<std::wstring> found;
  int tables = 0;
  for (int id = 100; id < 10000; ++id) {
    const std::optional<ui::Layout> layout = ui::LoadLayout(id);
    if (!layout || id == 108) continue;
    ++tables;
    const std::wstring where = L"layout " + std::to_wstring(id);
    if (HasChinese(layout->caption.Get(kLangEnglish))) found.push_back(where + L" caption");
    for (const ui::LayoutItem& item : layout->items)
      if (HasChinese(item.text.Get(kLangEnglish)))
        found.push_back(where + L" item " + std::to_wstring(item.id) + L": " + item.text.Get(kLangEnglish));
  }
  EXPECT_GE(tables, 14);
  platform::SetThreadUILanguage(kLangEnglish);
  const std::unique_ptr<ui::Menu> bar = ui::Menu::Load(186);
  platform::SetThreadUILanguage(kLangChinese);
  ASSERT_TRUE(bar && bar->GetItemCount() > 0);
  std::function<void(const ui::Menu&)> walk = [&](const ui::Menu& m) {
    for (int i = 0; i < m.GetItemCount(); ++i) {
      const ui::Menu::Item& item = m.GetItem(i);
      if (item.id != 33023 && HasChinese(item.text)) found.push_back(L"menu: " + item.text);
      if (const ui::Menu* sub = m.GetSubMenu(i)) walk(*sub);
    }
  };
  walk(*bar);
  EXPECT_TRUE(found.empty()) << Join(found);
  // The serial settings dialog in Chinese keeps its texts.
  const std::optional<ui::Layout> settings = ui::LoadLayout(145);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->caption.Get(kLangChinese), L"串口设置");
  EXPECT_EQ(settings->Find(1017)->text.Get(kLangChinese), L"校正内部RC");
  EXPECT_EQ(settings->Find(1)->text.Get(kLangChinese), L"确定");
}

class EnglishWindow : public ::testing::Test {
 protected:
  ~EnglishWindow() override {
    ui::drive::SetModalHook(nullptr);
    ui::drive::SetPopupMenuAnswer(nullptr);
  }
  chipsim::BootloaderChip chip{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty{chip};
};

// The main window in every mode, its menus and tab labels, the log's menu, the serial settings dialog, the
// firmware store and the firmware update dialog, all in English.
TEST_F(EnglishWindow, NoWindowOrDialogShowsChinese) {
  WindowRig rig(Options(kLangEnglish, "COM7=" + pty.SlavePath() + "\n", /*programmerPlugged=*/true));
  sim::SimFirmwareStore store(*rig.programmer);
  rig.answer.AllowAnyBox();
  CFlashdeskDlg& d = rig.dlg();
  std::vector<std::wstring> found = ChineseTexts(d, L"start");

  struct Mode {
    int command;
    const wchar_t* name;
  };
  for (const Mode m : {Mode{ID_MODE_WRITER, L"Writer"}, Mode{ID_MODE_TOUCH_DEBUG, L"Touch"},
                       Mode{ID_MODE_SERIAL_ASSISTANT, L"Serial Assistant"}, Mode{ID_MODE_ISP, L"ISP"}}) {
    ASSERT_TRUE(ui::drive::ChooseMenuItem(d, m.command)) << platform::WideToUtf8(m.name);
    ui::ProcessEvents(20);
    for (auto& t : ChineseTexts(d, m.name)) found.push_back(t);
  }
  EXPECT_EQ(d.m_tabMode.GetItemText(1), L"Writer");
  EXPECT_EQ(d.m_tabMode.GetItemText(3), L"Serial Assistant");

  // The log's menu.
  std::vector<std::wstring> menu;
  ui::drive::SetPopupMenuAnswer([&](const ui::Menu& m) {
    menu = MenuTexts(m);
    return 0;
  });
  d.m_log.OnContextMenu({10, 10});
  EXPECT_FALSE(menu.empty());
  for (const auto& t : menu)
    if (HasChinese(t)) found.push_back(L"log menu / " + t);

  // The dialogs, each looked at once it runs.
  struct Opener {
    const wchar_t* name;
    std::function<void()> open;
  };
  const Opener openers[] = {
      {L"serial settings", [&] { rig.isp().SendCommand(1015); }},
      {L"firmware store", [&] { ui::drive::ChooseMenuItem(d, ID_FIRMWARE_MANAGER); }},
      {L"firmware update", [&] { ui::drive::ChooseMenuItem(d, ID_FIRMWARE_UPDATE); }},
  };
  for (const Opener& o : openers) {
    int shown = 0;
    ui::drive::SetModalHook([&](ui::Dialog& dlg) {
      ++shown;
      ui::ProcessEvents(20);
      for (auto& t : ChineseTexts(dlg, o.name)) found.push_back(t);
      if (dlg.GetTemplateId() == 145) {
        EXPECT_EQ(dlg.GetWindowText(), L"Serial Settings");
        EXPECT_TRUE(ui::drive::ClippedTexts(dlg).empty()) << Join(ui::drive::ClippedTexts(dlg));
      }
      dlg.EndDialog(ui::IDCANCEL);
    });
    o.open();
    ui::drive::SetModalHook(nullptr);
    EXPECT_EQ(shown, 1) << platform::WideToUtf8(o.name);
  }
  for (const auto& box : rig.answer.boxes())
    if (HasChinese(box.text) || HasChinese(box.caption)) found.push_back(L"box / " + box.text);
  EXPECT_TRUE(found.empty()) << Join(found);
}

// The same walk sees the Chinese window's texts: its tab labels, the serial settings dialog (whose Chinese texts
// still fit the wider labels the English ones need), the log's menu.
TEST_F(EnglishWindow, ChineseWindowKeepsItsTexts) {
  WindowRig rig(Options(kLangChinese, "COM7=" + pty.SlavePath() + "\n"));
  auto holds = [](const std::vector<std::wstring>& texts, const std::wstring& text) {
    for (const auto& t : texts)
      if (t.ends_with(L": " + text)) return true;
    return false;
  };
  const std::vector<std::wstring> main = ui::drive::WindowTexts(rig.dlg());
  for (const wchar_t* t : {L"烧录器", L"触摸调试", L"串口调试", L"校验码：00000000", L"ISP软件下载  "})
    EXPECT_TRUE(holds(main, t)) << platform::WideToUtf8(t) << "\n" << Join(main);
  std::vector<std::wstring> settings;
  ui::drive::SetModalHook([&](ui::Dialog& dlg) {
    settings = ui::drive::WindowTexts(dlg);
    EXPECT_TRUE(ui::drive::ClippedTexts(dlg).empty()) << Join(ui::drive::ClippedTexts(dlg));
    dlg.EndDialog(ui::IDCANCEL);
  });
  rig.isp().SendCommand(1015);
  ui::drive::SetModalHook(nullptr);
  for (const wchar_t* t : {L"串口设置", L"端口", L"升级波特率", L"校正内部RC", L"打开串口", L"确定"})
    EXPECT_TRUE(holds(settings, t)) << platform::WideToUtf8(t) << "\n" << Join(settings);
  std::vector<std::wstring> menu;
  ui::drive::SetPopupMenuAnswer([&](const ui::Menu& m) {
    menu = MenuTexts(m);
    return 0;
  });
  rig.dlg().m_log.OnContextMenu({10, 10});
  EXPECT_EQ(menu, (std::vector<std::wstring>{L"复制(&C)", L"全部选择(&A)", L"清屏(&E)"}));
}

// --- boxes, each shown by what a user does ---

struct BoxCase {
  const char* name;
  // Drives the window of the language to the box; returns the boxes shown.
  std::function<std::vector<platform::MessageBoxRequest>(platform::LangId)> show;
  std::wstring english, chinese;
  const wchar_t* caption = nullptr;  // nullptr: the texts of string 102 ("Tip" / "提示")
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

std::wstring WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return platform::Utf8ToWide(path);
}

std::vector<platform::MessageBoxRequest> DropOtherFile(platform::LangId lang) {
  WindowRig rig(Options(lang));
  rig.answer.AllowAnyBox();
  std::ofstream(rig.home.path() + "/notes.txt") << "not a program\n";
  ui::drive::DropFiles(rig.dlg(), {platform::Utf8ToWide(rig.home.path() + "/notes.txt")});
  return rig.answer.boxes();
}

// A production project file whose header names the current chip's key with another model.
std::vector<platform::MessageBoxRequest> DropZkpOfNoChip(platform::LangId lang) {
  WindowRig rig(Options(lang));
  rig.answer.AllowAnyBox();
  CFlashdeskDlg& d = rig.dlg();
  const std::vector<std::uint8_t> image(256, 0x5A);
  ProgramFileContent c;
  c.kind = ProgramFileKind::kZkp;
  c.writer.write_num_max = 100;
  c.writer.m_nRollingCodeStart = 1;
  c.typeIndex = d.MCU_type_index;
  c.model = 0x9999;
  c.mcuName = L"chip";
  c.image = image.data();
  c.payloadLength = image.size();
  const std::wstring path = WriteFile(rig.home.path() + "/project.zkp", BuildProgramFileBytes(c));
  ui::drive::DropFiles(d, {path});
  // The box's text is also the red log line, after "--> " and before "! ".
  const std::wstring box = rig.answer.boxes().empty() ? L"" : rig.answer.boxes()[0].text;
  const std::wstring stop = lang == kLangEnglish ? box.substr(0, box.size() - 1) : box;  // English: no "."
  EXPECT_TRUE(rig.LogHas(L"--> " + stop + L"! ", true)) << platform::WideToUtf8(box);
  return rig.answer.boxes();
}

std::vector<platform::MessageBoxRequest> TypedPortName(platform::LangId lang) {
  assistant_test::AssistantRig r(115200, lang);
  r.rig->answer.AllowAnyBox();
  r.dlg().m_nPort = 0;  // as after choosing an entry that names no port
  r.Panel(assistant_test::kPort).SetWindowText(L"serial7");
  EXPECT_TRUE(ui::drive::Click(r.Panel(assistant_test::kOpen)));
  EXPECT_EQ(r.dlg().m_bPortOpen, 0);
  return r.rig->answer.boxes();
}

std::function<std::vector<platform::MessageBoxRequest>(platform::LangId)> HexSend(std::wstring text) {
  return [text](platform::LangId lang) {
    assistant_test::AssistantRig r(115200, lang);
    r.rig->answer.AllowAnyBox();
    EXPECT_TRUE(r.OpenPort());
    EXPECT_TRUE(ui::drive::Click(r.Panel(assistant_test::kHexSend)));
    r.Type(assistant_test::kSendBox, text, true);
    EXPECT_TRUE(ui::drive::Click(r.Main(assistant_test::kSendButton)));
    return r.rig->answer.boxes();
  };
}

std::vector<platform::MessageBoxRequest> SendWhilePortClosed(platform::LangId lang) {
  WindowRig rig(Options(lang));
  rig.answer.AllowAnyBox();
  const std::uint8_t byte = 0x55;
  rig.dlg().SerialSendRaw(&byte, 1);
  return rig.answer.boxes();
}

// The serial settings dialog's port button on a line whose settings the driver refuses (9 data bits).
std::vector<platform::MessageBoxRequest> PortDriverRefusesTheLine(platform::LangId lang) {
  chipsim::BootloaderChip chip{chipsim::ChipConfig{}};
  chipsim::PtyPeer pty{chip};
  WindowRig rig(Options(lang, "COM7=" + pty.SlavePath() + "\n"));
  rig.answer.AllowAnyBox();
  rig.dlg().m_nPortSel = 0;
  rig.dlg().m_nDataBits = 9;
  ui::drive::SetModalHook([&](ui::Dialog& dlg) {
    EXPECT_TRUE(ui::drive::Click(dlg.GetDlgItem(1015)));
    dlg.EndDialog(ui::IDCANCEL);
  });
  rig.isp().SendCommand(1015);
  ui::drive::SetModalHook(nullptr);
  rig.dlg().CloseSerialPort();
  return rig.answer.boxes();
}

class Boxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(Boxes, EnglishInTheEnglishWindowChineseInTheChinese) {
  const BoxCase& c = GetParam();
  for (const platform::LangId lang : {kLangEnglish, kLangChinese}) {
    SCOPED_TRACE(lang);
    const std::vector<platform::MessageBoxRequest> boxes = c.show(lang);
    ASSERT_EQ(boxes.size(), 1u);
    const bool english = lang == kLangEnglish;
    EXPECT_EQ(boxes[0].text, english ? c.english : c.chinese);
    EXPECT_EQ(boxes[0].caption, c.caption ? c.caption : english ? L"Tip" : L"提示");
    if (english) {
      EXPECT_FALSE(HasChinese(boxes[0].text));
      EXPECT_FALSE(HasChinese(boxes[0].caption));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, Boxes,
    ::testing::Values(
        BoxCase{"drop_of_other_file", DropOtherFile, L"Please drag a HEX/BIN/ZKB/ZKP file!",
                L"请拖拽HEX/BIN/ZKB/ZKP文件！", L"Flashdesk"},
        BoxCase{"zkp_of_no_chip", DropZkpOfNoChip,
                L"Error loading the production project file: no matching chip was recognised.",
                L"加载生产工程文件出错，识别不到匹配芯片"},
        BoxCase{"typed_port_name", TypedPortName, L"Please select a valid serial port.", L"请选择正确的串口端口。"},
        BoxCase{"hex_lone_digit", HexSend(L"4 1"), L"Please enter hexadecimal digits in groups of two.",
                L"请按照16进制每2个字符一组的方式输入。"},
        BoxCase{"hex_other_character", HexSend(L"4G"), L"Please enter hexadecimal characters only.",
                L"请按照16进制字符要求输入。"},
        BoxCase{"send_while_port_closed", SendWhilePortClosed, L"Serial port communication error", L"串口通信出错", L""},
        BoxCase{"driver_refuses_line", PortDriverRefusesTheLine,
                L"The serial port driver has a problem, please unplug and replug the serial adapter...",
                L"串口驱动出现问题，请拔插串口...", kSerialDriverErrorCaption}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
