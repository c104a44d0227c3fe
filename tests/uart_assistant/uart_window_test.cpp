// Serial Assistant mode from the window, against a simulated serial device on a pseudo-terminal: open and close,
// sending text and hex, the refusals and their messages, every receive display with its exact texts, auto-clear,
// the capture file, timed sending, the typed port name, a baud change in the middle of the traffic, and leaving
// the mode.
#include <gtest/gtest.h>

#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <regex>

#include "engine/hex_text.h"
#include "engine/isp_state.h"
#include "engine/uart_rx_view.h"
#include "panels/mode_link_state.h"
#include "panels/uart_assistant_state.h"
#include "platform/text.h"
#include "tests/uart_assistant/assistant_rig.h"

namespace assistant_test {
namespace {

using ui::drive::Click;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssistantWindow, OpensSendsTextAndHexAndNeverShowsWhatItSent) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort(k115200));
  EXPECT_TRUE(r.rig->LogHas(L"--> UartCOM=7", false));
  EXPECT_TRUE(r.rig->LogHas(L"--> UartBaudRate=115200 bps", false));
  EXPECT_EQ(r.Panel(kOpen).GetWindowText(), L"Close");
  EXPECT_EQ(ui::drive::IconOf(r.Panel(kOpen)), 147);

  // Text goes out as all of its UTF-8 bytes.
  r.Type(kSendBox, L"温度?", true);
  ASSERT_TRUE(Click(r.Main(kSendButton)));
  ASSERT_TRUE(r.WaitDeviceBytes(7));
  EXPECT_EQ(r.DeviceReceived(), B("\xE6\xB8\xA9\xE5\xBA\xA6?"));
  EXPECT_TRUE(r.rig->LogHas(L"--> 温度?", false));

  // Hex send on: the box shows the text's bytes, and sends the same bytes again.
  ASSERT_TRUE(Click(r.Panel(kHexSend)));
  EXPECT_EQ(r.Main(kSendBox).GetWindowText(), L"E6 B8 A9 E5 BA A6 3F ");
  ASSERT_TRUE(Click(r.Main(kSendButton)));
  r.Type(kSendBox, L"41  42", true);
  ASSERT_TRUE(Click(r.Main(kSendButton)));
  ASSERT_TRUE(r.WaitDeviceBytes(16));
  EXPECT_EQ(r.DeviceReceived(), B("\xE6\xB8\xA9\xE5\xBA\xA6?\xE6\xB8\xA9\xE5\xBA\xA6?AB"));

  // Hex send off: the pairs become their characters.
  r.Type(kSendBox, L"48 49", true);
  ASSERT_TRUE(Click(r.Panel(kHexSend)));
  EXPECT_EQ(r.Main(kSendBox).GetWindowText(), L"HI");
  EXPECT_EQ(g_hexSend, 0);

  r.Run(100);
  EXPECT_EQ(r.ViewText(), L"");  // the device answered nothing, and nothing sent is shown
  EXPECT_TRUE(r.DeviceViolations().empty());
  EXPECT_TRUE(r.rig->answer.boxes().empty());
}

TEST(AssistantWindow, TextLongerThanTheWriteBufferGoesOutWhole) {
  AssistantRig r(256000);
  ASSERT_TRUE(r.OpenPort(k256000));
  std::wstring text(5000, L'x');
  text += L"末";
  r.Main(kSendBox).SetWindowText(text);
  ASSERT_TRUE(Click(r.Main(kSendButton)));
  ASSERT_TRUE(r.WaitDeviceBytes(5003, 10000));
  Bytes expected(5000, 'x');
  for (char c : std::string("\xE6\x9C\xAB")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(r.DeviceReceived(), expected);
}

TEST(AssistantWindow, SendRefusalsSayWhy) {
  AssistantRig r;
  // Port closed.
  r.Type(kSendBox, L"x", true);
  r.rig->answer.ExpectBox(L"Please open the serial port first.");
  ASSERT_TRUE(Click(r.Main(kSendButton)));
  ASSERT_TRUE(r.OpenPort());
  struct Case {
    bool hex;
    std::wstring text;
    std::wstring message;
  } cases[] = {
      {false, L"", L"Please enter the content you want to send in the sending area."},
      {true, L"", L"Please enter the content you want to send in the sending area."},
      {true, L"  ", L"Please enter the content you want to send in the sending area."},
      {true, L"4 1", L"Please enter hexadecimal digits in groups of two."},
      {true, L"41 4", L"Please enter hexadecimal characters only."},
      {true, L"4G", L"Please enter hexadecimal characters only."},
  };
  for (const Case& c : cases) {
    if ((g_hexSend != 0) != c.hex) {
      r.Type(kSendBox, L"", true);
      ASSERT_TRUE(Click(r.Panel(kHexSend)));
    }
    r.Type(kSendBox, c.text, true);
    r.rig->answer.ExpectBox(c.message);
    ASSERT_TRUE(Click(r.Main(kSendButton)));
    EXPECT_EQ(r.rig->answer.boxes().back().caption, L"Tip");
  }
  r.Run(100);
  EXPECT_TRUE(r.DeviceReceived().empty());
}

// One receive display: the options the user sets, what the device sends, and the view's exact text.
struct DisplayCase {
  const char* name;
  bool hex;
  std::wstring bytesPerLine;
  Bytes sent;
  std::wstring view;
  std::wstring data;  // g_rxDataText
};

TEST(AssistantWindow, ReceiveDisplaysShowTheExactText) {
  const DisplayCase cases[] = {
      {"text", false, L"", B("Hello\r\n中文\xFF!"), L"Hello\n中文\uFFFD!", L"Hello\r\n中文\uFFFD!"},
      {"text ignores bytes per line", false, L"4", B("abcdefgh"), L"abcdefgh", L"abcdefgh"},
      {"hex without breaks", true, L"0", B("\x01\x02\xFE"), L"01 02 FE ", L"01 02 FE "},
      {"hex, 4 per line", true, L"4", B("0123456789"), L"30 31 32 33 \n34 35 36 37 \n38 39 ",
       L"30 31 32 33 34 35 36 37 38 39 "},
  };
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  std::uint64_t shown = 0;
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    if ((g_hexDisplay != 0) != c.hex) {
      ASSERT_TRUE(Click(r.Panel(kHexDisplay)));  // empties the view
    }
    if (c.hex) r.Type(kBytesPerLine, c.bytesPerLine);                           // empties it too
    ASSERT_TRUE(Click(r.Panel(kClear)));
    r.Transmit(c.sent);
    shown += c.sent.size();
    ASSERT_TRUE(r.WaitShown(shown));
    EXPECT_EQ(r.ViewText(), c.view);
    EXPECT_EQ(g_rxDataText, c.data);
    for (const auto& run : r.ViewRuns()) EXPECT_EQ(run.color, ui::RGB(0, 0, 0));
  }
  EXPECT_TRUE(r.DeviceReceived().empty());
}

TEST(AssistantWindow, PacketsAreStampedRedAndSplitByTheGap) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  ASSERT_TRUE(Click(r.Panel(kHexDisplay)));
  ASSERT_TRUE(Click(r.Panel(kPackets)));
  EXPECT_TRUE(r.Panel(kTimeout).IsWindowEnabled());
  EXPECT_FALSE(r.Panel(kBytesPerLine).IsWindowEnabled());
  r.Type(kTimeout, L"80");
  EXPECT_EQ(g_outTimerMs, 80);
  r.Transmit(B("AB"));
  r.Transmit(B("CD"), 400);  // a new packet
  ASSERT_TRUE(r.WaitShown(4));
  const std::wstring text = r.ViewText();
  const std::wregex shape(LR"(\n\[\d\d:\d\d:\d\d\.\d\d\d\]Rx<-- 41 42 \n\[\d\d:\d\d:\d\d\.\d\d\d\]Rx<-- 43 44 )");
  EXPECT_TRUE(std::regex_match(text, shape)) << platform::WideToUtf8(text);
  // Colours of the visible text (a line break shows no colour of its own).
  std::vector<ui::RichEdit::Run> runs;
  for (auto run : r.ViewRuns()) {
    std::erase(run.text, L'\n');
    if (!run.text.empty()) runs.push_back(run);
  }
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].color, ui::RGB(255, 0, 0));
  EXPECT_EQ(runs[1].text, L"41 42 ");
  EXPECT_EQ(runs[1].color, ui::RGB(0, 0, 0));
  EXPECT_EQ(runs[2].color, ui::RGB(255, 0, 0));
  EXPECT_EQ(runs[3].text, L"43 44 ");
  EXPECT_EQ(runs[3].color, ui::RGB(0, 0, 0));
  EXPECT_EQ(g_rxDataText, L"41 42 43 44 ");
}

TEST(AssistantWindow, AutoClearEmptiesAtFiveHundredLines) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  ASSERT_EQ(r.Panel(kAutoClear).GetCheck(), 0);  // off without a settings file
  ASSERT_TRUE(Click(r.Panel(kAutoClear)));
  EXPECT_EQ(g_autoClear, 1);
  r.Transmit(Bytes(499, '\n'));
  ASSERT_TRUE(r.WaitShown(499));
  const std::wstring notice = L"***The Length of the Text is  500, Emptied Automaticly!!!***";
  EXPECT_EQ(r.ViewText(), notice + L"\n" + notice + L"\n");
  EXPECT_EQ(g_rxDataText, notice + L"\r\n");
  EXPECT_EQ(g_rxTotal, 0);
}

TEST(AssistantWindow, SaveWritesTheCaptureFileToTheByte) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  std::vector<std::string> written;
  auto save = [&]() -> std::string {
    const std::size_t before = r.rig->Log().size();
    EXPECT_TRUE(Click(r.Panel(kSave)));
    const auto log = r.rig->Log();
    EXPECT_GT(log.size(), before);
    const std::wstring line = log.back().text;
    const std::wstring prefix = L"--> strPath ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u);
    std::string path = platform::WideToUtf8(line.substr(prefix.size()));
    written.push_back(path);
    // Opened in the desktop's viewer, no shell. (A program folder the user cannot write gives a box instead,
    // which the answerer reports; nothing is opened then.)
    EXPECT_FALSE(r.rig->answer.shellOpens().empty());
    if (!r.rig->answer.shellOpens().empty()) EXPECT_EQ(r.rig->answer.shellOpens().back(), path);
    return path;
  };
  // Text display: the bytes as they came, bad UTF-8 and line ends included.
  const std::string raw("A\r\nB\xFF\n\x00z", 8);
  r.Transmit(Bytes(raw.begin(), raw.end()));
  ASSERT_TRUE(r.WaitShown(raw.size()));
  std::string path = save();
  EXPECT_EQ(ReadFile(path), raw);
  EXPECT_EQ(g_rxViewText, r.ViewText());
  const std::regex name(R"(.*/uart_rx_data_save_[0-9 ]{4}-[0-9 ]{2}-[0-9 ]{2}-[0-9 ]{2}-[0-9 ]{2}-[0-9 ]{2}[0-9 ]{3}\.txt)");
  EXPECT_TRUE(std::regex_match(path, name)) << path;

  // Hex display: the pairs as shown, not converted again.
  ASSERT_TRUE(Click(r.Panel(kHexDisplay)));
  r.Transmit(B("AB"));
  ASSERT_TRUE(r.WaitShown(raw.size() + 2));
  r.Run(5);  // the next save's name differs in its milliseconds
  path = save();
  EXPECT_EQ(ReadFile(path), "41 42 ");
  for (const auto& p : written) std::filesystem::remove(p);
}

TEST(AssistantWindow, TimedSendRepeatsAndStopsItself) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  r.Type(kSendBox, L"PING", true);
  r.Type(kInterval, L"40");
  EXPECT_EQ(g_sendTimerMs, 40);
  ASSERT_TRUE(Click(r.Panel(kTimedSend)));
  EXPECT_EQ(g_timedSend, 1);
  ASSERT_TRUE(r.WaitDeviceBytes(4 * 4, 3000));
  ASSERT_TRUE(Click(r.Panel(kTimedSend)));  // off
  EXPECT_EQ(g_timedSend, 0);
  r.Run(100);
  const Bytes got = r.DeviceReceived();
  ASSERT_EQ(got.size() % 4, 0u);
  for (std::size_t i = 0; i < got.size(); i += 4) EXPECT_EQ(Bytes(got.begin() + i, got.begin() + i + 4), B("PING"));
  int logged = 0;
  for (const auto& l : r.rig->Log()) logged += l.text == L"--> PING";
  EXPECT_EQ(static_cast<std::size_t>(logged), got.size() / 4);
  r.Run(150);
  EXPECT_EQ(r.DeviceReceived().size(), got.size());

  // An empty box stops the timed send before it says so.
  r.Type(kSendBox, L"", true);
  r.rig->answer.OnBox([&](const platform::MessageBoxRequest&) {
    EXPECT_EQ(g_timedSend, 0);
    EXPECT_EQ(r.Panel(kTimedSend).GetCheck(), 0);
  });
  r.rig->answer.ExpectBox(L"Please enter the content you want to send in the sending area.");
  ASSERT_TRUE(Click(r.Panel(kTimedSend)));
  ASSERT_TRUE(r.rig->RunUntil([&] { return !r.rig->answer.boxes().empty(); }, 2000));
  EXPECT_FALSE(r.dlg().IsTimerSet(TIMER_TIMED_SEND));
  r.Run(100);
  EXPECT_EQ(r.rig->answer.boxes().size(), 1u);
}

TEST(AssistantWindow, TypedPortNameIsCheckedWhenNoPortIsChosen) {
  AssistantRig r;
  r.dlg().m_nPort = 0;  // as after choosing an entry that names no port
  r.Panel(kPort).SetWindowText(L"com7");
  r.rig->answer.ExpectBox(L"Please select a valid serial port.");
  ASSERT_TRUE(Click(r.Panel(kOpen)));
  EXPECT_EQ(r.dlg().m_bPortOpen, 0);
  EXPECT_FALSE(r.rig->LogHas(L"--> UartCOM=0", false));
  r.Panel(kPort).SetWindowText(L"COM7");
  ASSERT_TRUE(Click(r.Panel(kOpen)));
  EXPECT_EQ(r.dlg().m_bPortOpen, 1);
  EXPECT_EQ(r.dlg().m_nPort, 7);
  EXPECT_TRUE(r.rig->LogHas(L"--> UartCOM=7", false));
}

TEST(AssistantWindow, BaudChangeMidStreamReopensAtTheNewSpeed) {
  AssistantRig r(9600);
  ASSERT_TRUE(r.OpenPort(k9600));
  ASSERT_TRUE(Click(r.Panel(kHexDisplay)));
  r.Type(kSendBox, L"T", true);
  ASSERT_TRUE(Click(r.Panel(kTimedSend)));
  r.Transmit(B("abc"));
  ASSERT_TRUE(r.WaitShown(3));
  ASSERT_TRUE(Click(r.Panel(kTimedSend)));  // off again, the timer runs on (its handler sends nothing)
  r.Run(300);                                // the last 'T' has reached the device at 9600

  ASSERT_TRUE(ui::drive::SelectByUser(r.Panel(kBaud), k115200));
  EXPECT_EQ(r.dlg().m_serialPort.Baud(), 115200u);
  EXPECT_EQ(r.dlg().m_nBaud, 115200);
  EXPECT_EQ(r.Panel(kOpen).GetWindowText(), L"Close");
  EXPECT_TRUE(r.dlg().IsTimerSet(TIMER_TIMED_SEND));
  // The device still at 9600: what it sends arrives as garbage at the new speed; then it follows.
  r.Transmit(B("de"));
  ASSERT_TRUE(r.WaitShown(5));
  r.SetDeviceBaud(115200);
  r.Transmit(B("f"));
  ASSERT_TRUE(r.WaitShown(6));
  EXPECT_EQ(r.ViewText(), L"61 62 63 00 00 66 ");
  const std::size_t before = r.DeviceReceived().size();
  ASSERT_TRUE(Click(r.Main(kSendButton)));
  ASSERT_TRUE(r.WaitDeviceBytes(before + 1));
  EXPECT_EQ(r.DeviceReceived().back(), 'T');
  EXPECT_TRUE(r.DeviceViolations().empty());
}

TEST(AssistantWindow, LeavingTheModeClosesThePort) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  ASSERT_TRUE(ui::drive::ChooseMenuItem(r.dlg(), ID_MODE_ISP));
  EXPECT_EQ(r.dlg().m_bPortOpen, 0);
  EXPECT_EQ(r.Panel(kOpen).GetWindowText(), L"Open");
  EXPECT_EQ(ui::drive::IconOf(r.Panel(kOpen)), 148);
  EXPECT_FALSE(r.dlg().m_serialPort.IsOpen());
}

// Leaving the mode while the device streams: the switch returns at once, the port is closed, no byte of the
// closed session reaches the view or the ISP engine, and on coming back the view starts empty and shows what
// the device sends after the port is opened again.
TEST(AssistantWindow, LeavingAndComingBackWhileTheDeviceStreams) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  r.pty.Inspect([&] { r.device.Stream(1000000, 11000, [](std::uint64_t i) { return std::uint8_t('a' + i % 26); }); });
  ASSERT_TRUE(r.WaitShown(1000));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ui::drive::ChooseMenuItem(r.dlg(), ID_MODE_ISP));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // a loaded machine; a hang is far longer
  EXPECT_EQ(r.dlg().m_bPortOpen, 0);
  EXPECT_FALSE(r.dlg().m_serialPort.IsOpen());
  const std::uint64_t shown = r.panel().m_rx.BytesShown();
  r.Run(200);
  EXPECT_EQ(r.panel().m_rx.BytesShown(), shown);
  EXPECT_EQ(g_ispState, ISP_IDLE);
  EXPECT_EQ(g_rxCount, 0u);
  r.pty.Inspect([&] { r.device.Stream(0, 11000, [](std::uint64_t) { return std::uint8_t(0); }); });
  r.Run(50);

  ASSERT_TRUE(ui::drive::ChooseMenuItem(r.dlg(), ID_MODE_SERIAL_ASSISTANT));
  EXPECT_EQ(r.ViewText(), L"");
  EXPECT_EQ(g_rxDataText, L"");
  ASSERT_TRUE(r.OpenPort());
  r.Run(100);  // whatever the terminal still held from before
  r.Transmit(B("\nEND"));
  ASSERT_TRUE(r.rig->RunUntil([&] {
    const std::wstring v = r.ViewText();
    return v.size() >= 4 && v.compare(v.size() - 4, 4, L"\nEND") == 0;
  }, 3000)) << platform::WideToUtf8(r.ViewText().substr(0, 80));
}

// With no port in the list the open itself would fail without a word: Open and Scheduled sending say so.
TEST(AssistantWindow, AnEmptyPortListIsReportedByOpenAndByTimedSend) {
  for (int button : {kOpen, kTimedSend}) {
    SCOPED_TRACE(button);
    AssistantRig r;
    r.dlg().m_nPortCount = 0;
    r.rig->answer.ExpectBox(L"Failed to open the serial port.");
    ASSERT_TRUE(Click(r.Panel(button)));
    EXPECT_EQ(r.rig->answer.boxes().size(), 1u);
    EXPECT_EQ(r.dlg().m_bPortOpen, 0);
    EXPECT_EQ(r.Panel(kOpen).GetWindowText(), L"Open");
  }
}

// A timed send whose port did not open keeps its timer; leaving the mode must end it, or the send box's text
// would go out on the next mode's line as soon as that mode opens the port.
TEST(AssistantWindow, LeavingTheModeEndsATimedSendWhosePortNeverOpened) {
  AssistantRig r;
  r.Type(kSendBox, L"PING", true);
  r.dlg().m_nPort = 99;  // no such port: the open fails
  r.rig->answer.ExpectBox(L"Failed to open the serial port.");
  ASSERT_TRUE(Click(r.Panel(kTimedSend)));
  ASSERT_EQ(r.dlg().m_bPortOpen, 0);
  EXPECT_EQ(g_timedSend, 1);
  ASSERT_TRUE(ui::drive::ChooseMenuItem(r.dlg(), ID_MODE_ISP));
  EXPECT_EQ(g_timedSend, 0);
  EXPECT_FALSE(r.dlg().IsTimerSet(TIMER_TIMED_SEND));
  // The ISP mode's own use of the line, at the device's speed.
  r.dlg().m_nPort = 7;
  r.dlg().m_nBaud = 115200;
  ASSERT_TRUE(r.dlg().OpenSerialPort());
  r.Run(400);
  EXPECT_TRUE(r.DeviceReceived().empty());
  r.dlg().CloseSerialPort();
}

TEST(AssistantWindow, ChoosingThePortReopensItOpeningTheListDoesNot) {
  AssistantRig r;
  ASSERT_TRUE(r.OpenPort());
  const std::uint64_t opened = r.dlg().m_serialPort.Generation();
  ASSERT_TRUE(ui::drive::OpenDropDown(r.Panel(kPort)));
  EXPECT_EQ(r.dlg().m_serialPort.Generation(), opened);  // no bytes lost to a reopen
  ASSERT_TRUE(ui::drive::SelectByUser(r.Panel(kPort), r.Panel(kPort).FindStringExact(-1, L"COM7")));
  EXPECT_GT(r.dlg().m_serialPort.Generation(), opened);
  EXPECT_TRUE(r.dlg().m_serialPort.IsOpen());
  EXPECT_EQ(r.Panel(kOpen).GetWindowText(), L"Close");
  r.Transmit(B("ok"));
  ASSERT_TRUE(r.WaitShown(2));
  EXPECT_EQ(r.ViewText(), L"ok");
}

TEST(AssistantWindow, StayOnTopFollowsTheCheckWhileTheModeIsShown) {
  AssistantRig r;
  auto onTop = [&] { return r.dlg().GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint); };
  const QPoint where = r.dlg().GetWidget()->pos();
  ASSERT_TRUE(Click(r.Panel(kTopmost)));
  EXPECT_EQ(g_topmost, 1);
  EXPECT_TRUE(onTop());
  EXPECT_TRUE(r.dlg().GetWidget()->isVisible());
  EXPECT_EQ(r.dlg().GetWidget()->pos(), where);
  ASSERT_TRUE(ui::drive::ChooseMenuItem(r.dlg(), ID_MODE_ISP));
  EXPECT_FALSE(onTop());
  ASSERT_TRUE(ui::drive::ChooseMenuItem(r.dlg(), ID_MODE_SERIAL_ASSISTANT));
  EXPECT_TRUE(onTop());
  ASSERT_TRUE(Click(r.Panel(kTopmost)));
  EXPECT_EQ(g_topmost, 0);
  EXPECT_FALSE(onTop());
}

}  // namespace
}  // namespace assistant_test
