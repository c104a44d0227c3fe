// The window end to end: choose a chip, load a program file, choose the port entry "USB" in the ISP panel, press
// Program and then Check; the runs go through the simulated programmer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/device_arrival.h"
#include "app/flashdesk_dlg.h"
#include "app/main_dlg_program_file.h"
#include "device/device_settings.h"
#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/sim/programmer/sim_fw_store.h"
#include "tests/sim/programmer/sim_programmer.h"
#include "tests/support/answerer.h"

namespace {

// Start reports success but drops the callback it is given, so no device event reaches the dialog
// while a test runs.
class NoDevices : public platform::DeviceEventSource {
 public:
  bool Start(std::function<void(const platform::DeviceEvent&)>) override { return true; }
  void Stop() override {}
};

// Notes the thread each box is shown on.
class ThreadNotingAnswerer : public test::Answerer {
 public:
  // The thread is noted before the base class answers, so threads[0] belongs to the first box
  // shown.
  int MessageBox(const platform::MessageBoxRequest& request) override {
    threads.push_back(std::this_thread::get_id());
    return test::Answerer::MessageBox(request);
  }
  std::vector<std::thread::id> threads;
};

// Each test builds a new dialog over its own simulated programmer. The bus, mode, ISP state and UI
// language are shared by the whole process, so SetUp gives them known values before the dialog
// exists. The programmer is plugged in before Create so that the panel can find it while it fills
// its port list.
class OnlineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallQtServices();
    platform::WriteProfileInt("General", "LangID", platform::kLangEnglish);
    platform::SetThreadUILanguage(platform::kLangEnglish);
    ReloadCipherSettings();
    sim::HidBus::Instance().Reset();
    programmer = std::make_shared<sim::SimProgrammer>();
    store = std::make_unique<sim::SimFirmwareStore>(*programmer);
    sim::HidBus::Instance().Plug(programmer);
    SetDeviceEventSourceFactory([] { return std::make_unique<NoDevices>(); });
    g_currentMode = MODE_ISP;
    SetIspState(ISP_IDLE);
    flash_all_erase_en = 0;
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, true));
    ui::ProcessEvents(0);
  }
  void TearDown() override {
    if (dlg) {
      // GoogleTest runs TearDown even after a fatal assertion ended the test early, so a worker
      // may still be busy here. It has to finish before the dialog that owns the run is destroyed.
      dlg->m_updataModeDlg.m_usbRun.WaitIdle();
      dlg->SetMenu(nullptr);
    }
    dlg.reset();
    g_hidDevice.Reset();  // the programmer's raw handle, opened by the programmer search
    SetDeviceEventSourceFactory(nullptr);
    // Checked after every test of this fixture: an exchange the simulated programmer recorded as
    // an error fails the test even when the log looked right.
    EXPECT_TRUE(programmer->ProtocolErrors().empty());
    sim::HidBus::Instance().Reset();
    platform::SetThreadUILanguage(platform::kLangChinese);
  }

  // The whole log as text, one line per entry without its time stamp.
  std::vector<std::wstring> LogLines() {
    // Runs are split by colour and not by line, so their texts are joined first and then cut at
    // the line breaks.
    std::wstring all;
    for (const auto& run : dlg->m_log.GetRuns()) all += run.text;
    std::vector<std::wstring> lines;
    std::wstring line;
    // The added break flushes a last line that has none of its own.
    for (wchar_t c : all + L"\n") {
      if (c == L'\r') continue;
      if (c != L'\n') {
        line.push_back(c);
        continue;
      }
      // The stamp takes 10 characters: "[09:05:07]--> x" becomes "--> x". Empty lines are dropped
      // below, so neighbours in the result are neighbouring non-empty lines of the log.
      if (line.size() > 10 && line[0] == L'[') line = line.substr(10);  // "[hh:mm:ss]"
      if (!line.empty()) lines.push_back(line);
      line.clear();
    }
    return lines;
  }
  // Matches any part of a line, which lets callers look for a line whose end varies, such as one
  // closing with a duration. IndexOf needs the whole line.
  bool LogHas(const std::wstring& text) {
    for (const auto& l : LogLines())
      if (l.find(text) != std::wstring::npos) return true;
    return false;
  }
  // Runs the UI thread until the worker has ended and its posted work is done.
  void WaitForRun(const std::wstring& lastLine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      ui::ProcessEvents(10);
      // An idle worker alone does not prove the end, since its last lines may still be queued for
      // this thread; the text must have arrived too.
      if (!dlg->m_updataModeDlg.m_usbRun.WorkerRunning() && LogHas(lastLine)) break;
    }
    ui::ProcessEvents(50);
    // A fatal assertion in a helper leaves only the helper, so after a timeout the calling test
    // still goes on to its own checks.
    ASSERT_TRUE(LogHas(lastLine));
  }
  int IndexOf(const std::vector<std::wstring>& entries, const std::wstring& text) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == text) return int(i);
    return -1;
  }

  test::TempHome home;
  ThreadNotingAnswerer answer;
  std::shared_ptr<sim::SimProgrammer> programmer;
  std::unique_ptr<sim::SimFirmwareStore> store;
  std::unique_ptr<CFlashdeskDlg> dlg;
};

TEST_F(OnlineWindow, UsbRoadProgramsAndVerifiesThroughTheProgrammer) {
  // The chip: PY30B016S8 (16 KB, erased unit by unit).
  int chipIndex = -1;
  // The menu command is ID_MCU_MODEL_FIRST plus the chip's position in m_mcuList, so the name is
  // first turned into an index.
  for (std::size_t i = 0; i < dlg->m_mcuList.size(); ++i)
    if (dlg->m_mcuList[i]->GetName() == "PY30B016S8") chipIndex = int(i);
  ASSERT_GE(chipIndex, 0);
  ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MCU_MODEL_FIRST + chipIndex));
  const McuPtr chip = dlg->m_mcuList[std::size_t(chipIndex)];
  // The target starts as all 0x00, neither blank nor equal to the program, so the later comparison
  // can pass only if the run wrote the flash. It also starts powered, which gives the later check
  // for power off something to show.
  programmer->WithState([&](sim::ProgrammerState& s) {
    s.targetFlash.assign(chip->flashSize, 0x00);
    s.powered = true;
  });

  // The program file.
  std::vector<std::uint8_t> program(3000);
  // The value wraps at 256: byte 0 is 7, byte 1 is 20, byte 20 is 267 - 256 = 11.
  for (std::size_t i = 0; i < program.size(); ++i) program[i] = std::uint8_t(i * 13 + 7);
  const std::string path = (std::filesystem::path(std::getenv("FLASHDESK_HOME")) / "app.bin").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the dialog loads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(program.data()), std::streamsize(3000));
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(path)));

  // The port entry "USB" (the programmer was plugged in when the panel was set up).
  CUpdataModeDlg& panel = dlg->m_updataModeDlg;
  ui::Control ports = panel.GetDlgItem(1003);
  int usb = -1;
  // The entry is found by its text, as its position depends on what else the list holds.
  for (int i = 0; i < ports.GetCount(); ++i)
    if (ports.GetLBText(i) == L"USB") usb = i;
  ASSERT_GE(usb, 0);
  ASSERT_TRUE(ui::drive::SelectByUser(ports, usb));
  EXPECT_TRUE(panel.GetDlgItem(1037).IsWindowEnabled());

  dlg->m_log.Clear();
  ASSERT_TRUE(ui::drive::Click(panel.GetDlgItem(1033)));
  WaitForRun(L"--> Programming completed! Time consumption: ");
  auto lines = LogLines();
  const int connected = IndexOf(lines, L"--> Connected to the target chip.");
  // At least 1, because the tool version line is read at connected - 1. The checks after it take
  // fixed offsets, so an extra line in between fails the test.
  ASSERT_GE(connected, 1);
  EXPECT_EQ(lines[std::size_t(connected) - 1], L"--> ZEMRIK Tool v1.0.3");
  EXPECT_EQ(lines[std::size_t(connected) + 1], L"--> Target voltage: 3.30V");
  EXPECT_EQ(lines[std::size_t(connected) + 2], L"--> Programming...");
  EXPECT_EQ(lines[std::size_t(connected) + 3], L"--> Verifying...");
  EXPECT_EQ(lines[std::size_t(connected) + 4], L"--> Programming successful.");
  // Covers the lines not compared by text as well: none may be in the error colour.
  for (const auto& run : dlg->m_log.GetRuns()) EXPECT_NE(run.color, ui::RGB(255, 0, 0)) << platform::WideToUtf8(run.text);

  const sim::Report target = programmer->WithState([](sim::ProgrammerState& s) { return s.targetFlash; });
  // Compares the 3000 bytes of the file only; the rest of the last programmed unit is outside this
  // check.
  EXPECT_TRUE(std::equal(program.begin(), program.end(), target.begin()));
  EXPECT_EQ(dlg->m_progress.GetPos(), 100);
  // Target off, the button says so, the buttons are back.
  EXPECT_FALSE(programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));
  EXPECT_EQ(panel.GetDlgItem(1037).GetWindowText(), L"Power &ON");
  EXPECT_EQ(panel.GetDlgItem(1037).GetIcon(), 148);
  EXPECT_TRUE(panel.GetDlgItem(1033).IsWindowEnabled());
  EXPECT_FALSE(panel.GetDlgItem(1036).IsWindowEnabled());

  // Check compares the loaded program with the target.
  dlg->m_log.Clear();
  ASSERT_TRUE(ui::drive::Click(panel.GetDlgItem(1035)));
  WaitForRun(L"--> Time consumption: ");
  lines = LogLines();
  EXPECT_GE(IndexOf(lines, L"--> The verification was successful. The target program is consistent with the "
                           L"firmware file."),
            0);
  // Programming verified the 3072 bytes programmed (6 units of 9 pieces); Check only the 3000 of the file
  // (5 units of 9 pieces, then 440 bytes in 8).
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kVerify).size(), 54u + 53u);

  // A target that differs now.
  programmer->WithState([](sim::ProgrammerState& s) { s.targetFlash[2000] ^= 0x01; });
  // Without clearing, the closing line of the previous Check would still be there and could
  // satisfy WaitForRun too early.
  dlg->m_log.Clear();
  ASSERT_TRUE(ui::drive::Click(panel.GetDlgItem(1035)));
  WaitForRun(L"--> Time consumption: ");
  // The changed byte 2000 lies in the fourth 512-byte unit (1536 to 2047), well inside the 3000
  // bytes that Check compares.
  EXPECT_TRUE(LogHas(L"--> Verification failed. The target program is inconsistent with the firmware file."));
}

TEST_F(OnlineWindow, OldProgrammerFirmwareGetsTheBoxOnTheUiThread) {
  // Set before the click, so that the run already meets a version below the v1.0.2 named in the
  // box.
  programmer->WithState([](sim::ProgrammerState& s) { s.versionText = "1.0.1.0"; });
  int chipIndex = 0;
  ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MCU_MODEL_FIRST + chipIndex));
  const std::string path = (std::filesystem::path(std::getenv("FLASHDESK_HOME")) / "small.bin").string();
  std::ofstream(path, std::ios::binary).write("\x01\x02\x03\x04", 4);
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(path)));
  CUpdataModeDlg& panel = dlg->m_updataModeDlg;
  ui::Control ports = panel.GetDlgItem(1003);
  int usb = -1;
  for (int i = 0; i < ports.GetCount(); ++i)
    if (ports.GetLBText(i) == L"USB") usb = i;
  ASSERT_GE(usb, 0);
  ASSERT_TRUE(ui::drive::SelectByUser(ports, usb));

  // Announced before the click, since the box can come up as soon as the run has started.
  answer.ExpectBox(L"The firmware version of the ZEMRIK Tool is lower than v1.0.2. Please upgrade the ZEMRIK Tool.");
  ASSERT_TRUE(ui::drive::Click(panel.GetDlgItem(1033)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answer.boxes().empty() && std::chrono::steady_clock::now() < deadline) ui::ProcessEvents(10);
  // Waiting comes only after the loop above has pumped events, because the box needs this thread
  // to show it. The next call then handles what the worker posted last, such as giving the buttons
  // back.
  dlg->m_updataModeDlg.m_usbRun.WaitIdle();
  ui::ProcessEvents(50);
  // Fatal, because the checks below index the first entry.
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.threads[0], std::this_thread::get_id());  // the UI thread, not the worker
  EXPECT_EQ(answer.boxes()[0].caption, L"Tip");
  // The mask keeps only the icon bits, so the choice of buttons does not matter here.
  EXPECT_EQ(answer.boxes()[0].flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
  // The run stopped before it asked the programmer to connect to the target.
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kConnect).empty());
  EXPECT_TRUE(panel.GetDlgItem(1033).IsWindowEnabled());
}

}  // namespace
