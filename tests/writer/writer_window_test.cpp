// The Writer panel in the whole window, offscreen, against the simulated Writer: choose a chip, open a file,
// switch to Writer mode, fill the panel and press Download; the refusals in their order; Cancel; the Writer
// unplugged during a download; status reports in the log; Generate with and without a key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/device_arrival.h"
#include "app/flashdesk_dlg.h"
#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "engine/writer_download.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/program_files/test_tea.h"
#include "tests/sim/writer/sim_writer.h"
#include "tests/support/answerer.h"

namespace {

// kIdOpen and kIdMainProgress are looked up on the main window. The other ids go through Panel(),
// which looks on m_deviceProgramDlg, so an id passed to the wrong one of the two would not reach
// the control meant.
constexpr int kIdOpen = 1004;
constexpr int kIdDownload = 1018, kIdCancel = 1016, kIdGenerate = 1089;
constexpr int kIdMaxTimesCheck = 1046, kIdMaxTimesEdit = 1047;
constexpr int kIdUserCodeCheck = 1048, kIdUserCodeEdit = 1049;
constexpr int kIdWriterIdCheck = 1085, kIdWriterIdEdit = 1088;
constexpr int kIdKeyCheck = 1086, kIdKeyEdit = 1087;
constexpr int kIdMainProgress = 1011;

// Joins a test to the dialog's event source: HubSource stores the dialog's callback here and Emit
// calls it. The fixture owns the hub by value and the source keeps only a reference, so the hub
// has to outlive each source made for it.
struct Hub {
  std::function<void(const platform::DeviceEvent&)> deliver;
};

class HubSource : public platform::DeviceEventSource {
 public:
  explicit HubSource(Hub& hub) : hub_(hub) {}
  bool Start(std::function<void(const platform::DeviceEvent&)> deliver) override {
    hub_.deliver = std::move(deliver);
    return true;
  }
  // The callback is shared through the hub, so stopping one source after another has started on
  // the same hub would cut off the newer one. Destroy the old dialog before creating the next.
  void Stop() override { hub_.deliver = nullptr; }

 private:
  Hub& hub_;
};

// Drives a real CFlashdeskDlg through its controls and reads back what the simulated Writer
// received. The members are public because the RefusalCase lambdas and CheckAndType use them from
// outside the class.
class WriterWindow : public ::testing::Test {
 public:
  // The order matters: the language is stored before the dialog is built, and the source factory
  // is installed before Create so that the dialog listens to the hub. The mode, ISP state and
  // g_writer variables are global and outlive a test, so each test starts by setting them again.
  void SetUp() override {
    ui::InstallQtServices();
    platform::WriteProfileInt("General", "LangID", platform::kLangEnglish);
    platform::SetThreadUILanguage(platform::kLangEnglish);
    sim::HidBus::Instance().Reset();
    writer = std::make_shared<sim::SimWriter>();
    // The lambda captures this fixture, so TearDown has to clear the factory before the fixture
    // goes away.
    SetDeviceEventSourceFactory([this] { return std::make_unique<HubSource>(hub); });
    g_currentMode = MODE_ISP;
    SetIspState(ISP_IDLE);
    g_writerConnected = 0;
    g_writerDownloadStop = 0;
    g_writerDownloadState = WRITER_IDLE;
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, true));
    ui::ProcessEvents(0);
  }
  // The window goes first, while the hub, the HID device and the bus it may use still exist.
  // Protocol errors are collected after that, so traffic sent while closing counts too, and before
  // the bus is reset.
  void TearDown() override {
    if (dlg) dlg->SetMenu(nullptr);
    dlg.reset();
    g_hidDevice.Reset();
    SetDeviceEventSourceFactory(nullptr);
    // Each protocol error the simulated Writer noted becomes a test failure, so every test here
    // also checks the wire protocol without asserting it.
    for (const std::string& e : writer->ProtocolErrors()) ADD_FAILURE() << "Writer: " << e;
    sim::HidBus::Instance().Reset();
    g_currentMode = MODE_ISP;
    platform::SetThreadUILanguage(platform::kLangChinese);
  }

  ui::Control Panel(int id) { return dlg->m_deviceProgramDlg.GetDlgItem(id); }

  // Delivers the event by a direct call on the test's own thread, then runs the event loop for 20
  // ms so that work posted by the handler is done on return. A failed ASSERT leaves only this
  // helper, not the calling test.
  void Emit(platform::DeviceChange change) {
    platform::DeviceEvent e;
    e.change = change;
    e.deviceClass = platform::DeviceClass::kHid;
    e.vendorId = 0xF5E7;
    e.productId = 0x0123;
    e.idsKnown = true;
    e.sysPath = "/sys/devices/sim/writer";
    e.node = writer->path;
    ASSERT_TRUE(hub.deliver);
    hub.deliver(e);
    ui::ProcessEvents(20);
  }
  void PlugWriter() {
    // The Writer joins the bus before the arrival is announced, so a handler that looks for it at
    // once can find it.
    sim::HidBus::Instance().Plug(writer);
    Emit(platform::DeviceChange::kArrival);
  }
  void UnplugWriter() {
    // Removed from the bus before the event, so that by the time the removal is handled the device
    // is really gone.
    sim::HidBus::Instance().Unplug(*writer);
    Emit(platform::DeviceChange::kRemoval);
  }

  // Chip PX11B008S8 (8 KB), a 3000-byte program opened with the Open button, then Writer mode.
  void ChooseChipAndFile(const std::string& name = "app.bin") {
    // Stays -1 when no chip has the name, which the ASSERT below catches before the value is used
    // as a menu offset.
    int chip = -1;
    for (std::size_t i = 0; i < dlg->m_mcuList.size(); ++i)
      if (dlg->m_mcuList[i]->GetName() == "PX11B008S8") chip = int(i);
    ASSERT_GE(chip, 0);
    // The menu id of a chip is ID_MCU_MODEL_FIRST plus its index in m_mcuList, so the fifth chip
    // is at ID_MCU_MODEL_FIRST + 4.
    ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MCU_MODEL_FIRST + chip));
    ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MODE_WRITER));
    program.assign(3000, 0);
    // Gives 7, 20, 33 and so on, wrapping at 256: byte 19 is 254 and byte 20 is 11. As 13 is odd,
    // the pattern repeats only after 256 bytes, so a block that is shifted, swapped or sent twice
    // nearly always shows up in a comparison.
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = std::uint8_t(i * 13 + 7);
    filePath = (std::filesystem::path(home.path()) / name).string();
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before Open reads it.
    std::ofstream(filePath, std::ios::binary).write(reinterpret_cast<const char*>(program.data()), 3000);
    // The answer is queued before the click, because the file dialog opens and is answered while
    // the click is being handled.
    answer.NextFileDialog(platform::Utf8ToWide(filePath));
    ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kIdOpen)));
    ASSERT_EQ(dlg->m_MaxFileLength, 8192u);
  }
  // The image a download of the loaded program sends: the program, then 0xFF to the capacity.
  std::vector<std::uint8_t> Image() const {
    // Bytes 0 to 2999 come from the program and the remaining 5192 stay 0xFF.
    std::vector<std::uint8_t> image(8192, 0xFF);
    std::copy(program.begin(), program.end(), image.begin());
    return image;
  }

  // Joins the text of all runs before splitting, since a line may be spread over several runs.
  // Carriage returns and empty lines are dropped, and the newline added at the end flushes a last
  // line that has none.
  std::vector<std::wstring> LogLines() {
    std::wstring all;
    for (const auto& run : dlg->m_log.GetRuns()) all += run.text;
    std::vector<std::wstring> lines;
    std::wstring line;
    for (wchar_t c : all + L"\n") {
      if (c == L'\r') continue;
      if (c != L'\n') {
        line.push_back(c);
        continue;
      }
      // Cuts a ten-character bracketed prefix so that tests can compare the bare message. A line
      // of ten characters or fewer is kept whole, so cutting never leaves an empty line.
      if (line.size() > 10 && line[0] == L'[') line = line.substr(10);
      if (!line.empty()) lines.push_back(line);
      line.clear();
    }
    return lines;
  }
  // Matches a whole line with its prefix removed, so the text passed in must include the leading
  // arrow. ColourOf, in contrast, takes any fragment.
  bool LogHas(const std::wstring& text) {
    for (const auto& l : LogLines())
      if (l == text) return true;
    return false;
  }
  // The colour of the log line that reads text.
  ui::Color ColourOf(const std::wstring& text) {
    // Looks inside one run at a time, and the first run holding the text decides. Text that is
    // split over two runs, or absent, gives kNoColor, so pass a fragment written in one piece.
    for (const auto& run : dlg->m_log.GetRuns())
      if (run.text.find(text) != std::wstring::npos) return run.color;
    return ui::kNoColor;
  }
  // Runs the event loop in slices of 5 ms until done() holds or the time is up. The condition is
  // tested before the deadline, so one that is already true succeeds even with ms at 0.
  bool RunUntil(const std::function<bool()>& done, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ui::ProcessEvents(5);
    }
    // The condition may become true in the middle of a handler's work, so messages still queued,
    // such as those updating buttons, get a further 20 ms before the caller checks them.
    ui::ProcessEvents(20);
    return true;
  }

  test::TempHome home;
  test::Answerer answer;
  Hub hub;
  // Shared with the bus while plugged in. The same object survives an unplug and replug, so what
  // it recorded can still be read afterwards.
  std::shared_ptr<sim::SimWriter> writer;
  std::unique_ptr<CFlashdeskDlg> dlg;
  std::vector<std::uint8_t> program;
  std::string filePath;
};

TEST_F(WriterWindow, DownloadFromThePanelLeavesTheProgramInTheWriter) {
  ChooseChipAndFile();
  PlugWriter();
  EXPECT_TRUE(LogHas(L"--> The Writer is connected."));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdMaxTimesCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdMaxTimesEdit), L"5000"));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdUserCodeCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdUserCodeEdit), L"1234"));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdWriterIdCheck)));
  // Typed in lower case and read as hexadecimal, giving 0xA1B2C3D4 below, while the count and the
  // rolling start are read as decimal.
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdWriterIdEdit), L"a1b2c3d4"));
  ui::drive::PressKey(dlg->m_deviceProgramDlg, ui::VK_RETURN);  // Enter presses nothing

  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  // Checked with no event processing in between: the click itself must swap the two buttons, or a
  // second click could start another download.
  EXPECT_FALSE(Panel(kIdDownload).IsWindowEnabled());
  EXPECT_TRUE(Panel(kIdCancel).IsWindowEnabled());
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Programming successful."); }));

  EXPECT_EQ(writer->Program(), Image());
  const auto p = writer->Parameters();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->chipName, "PX11B008S8");
  EXPECT_EQ(p->limitMode, 1);
  EXPECT_EQ(p->writeNumMax, 5000u);
  EXPECT_EQ(p->rolling, 1);
  EXPECT_EQ(p->rollingStart, 1234u);
  EXPECT_EQ(p->writerIdMode, 2);
  EXPECT_EQ(p->writerId, 0xA1B2C3D4u);
  EXPECT_EQ(p->encryptedMark, 0);
  // A plain file is identified by its checksum. A loaded encrypted file carries its own id
  // instead, as AnEncryptedProgramFileGoesOutEnciphered checks.
  EXPECT_EQ(p->fileId, totalChecksum);
  const std::array<std::uint8_t, 30> block = writer->FinishBlock();
  EXPECT_EQ(std::string(block.begin(), block.begin() + 3), "app") << "the file title starts the finish block";
  EXPECT_EQ(block[29], 1);
  const auto len = writer->Length();
  ASSERT_TRUE(len);
  // The length sent is the chip's full capacity, not the 3000 bytes of the file, because the 0xFF
  // filling is transferred as well.
  EXPECT_EQ(len->transferSize, 8192u);

  EXPECT_TRUE(Panel(kIdDownload).IsWindowEnabled());
  EXPECT_FALSE(Panel(kIdCancel).IsWindowEnabled());
  EXPECT_EQ(dlg->GetDlgItem(kIdMainProgress).GetPos(), 136);
  for (const wchar_t* line : {L"--> Upgrade begins.", L"--> Send the mcu model.", L"--> Get flash id.",
                              L"--> Set the length.", L"--> Data is being sent.",
                              L"--> The data transmission has been completed.", L"--> Get the check code.",
                              L"--> Verification successful."}) {
    EXPECT_TRUE(LogHas(line)) << platform::WideToUtf8(line);
  }
  EXPECT_TRUE(answer.boxes().empty());

  // Between downloads the Writer's status reports reach the log.
  writer->SendStatus(0x10);
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Chip 1: error!"); }));
  EXPECT_EQ(ColourOf(L"Chip 1: error!"), ui::RGB(255, 0, 0));
  writer->SendStatus(0x30);
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Chip 2: synchronising"); }));
  // Compares the whole log, not just one line: the download's messages are gone, and the error
  // line of chip 1 has given way to its new state, leaving one line for each chip.
  EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"--> Chip 1: synchronising", L"--> Chip 2: synchronising"}));

  // A second download goes through the same link.
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  // The count tells the second download from the first, and waiting for the button as well delays
  // the handle check until the panel is ready again.
  ASSERT_TRUE(RunUntil([&] { return writer->FinishedDownloads() == 2 && Panel(kIdDownload).IsWindowEnabled(); }));
  // A second handle here would mean that the new download opened the device again without closing
  // the first link.
  EXPECT_EQ(sim::HidBus::Instance().OpenHandleCount(*writer), 1);
}

TEST_F(WriterWindow, PanelTextsFitInBothLanguages) {
  for (platform::LangId lang : {platform::kLangEnglish, platform::kLangChinese}) {
    // The old window is destroyed before the language changes and the next one is constructed, so
    // each window lives entirely in one language and only one uses the hub at a time.
    dlg->SetMenu(nullptr);
    dlg.reset();
    platform::WriteProfileInt("General", "LangID", lang);
    platform::SetThreadUILanguage(lang);
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, true));
    ASSERT_TRUE(ui::drive::ChooseMenuItem(*dlg, ID_MODE_WRITER));
    ui::ProcessEvents(20);
    // Comparing with an empty list, rather than testing empty(), makes a failure print the texts
    // that are clipped.
    EXPECT_EQ(ui::drive::ClippedTexts(dlg->m_deviceProgramDlg), std::vector<std::wstring>{}) << "language " << lang;
  }
}

// The refusals of Download, each with the settings that reach it (every earlier check passes).
struct RefusalCase {
  // Becomes the suffix of the test's name, so it must be unique in the list and use only letters,
  // digits and underscores.
  const char* name;
  // Runs after the chip, the file and the Writer are in place, so it only has to spoil what its
  // case is about.
  std::function<void(WriterWindow&)> setUp;
  std::wstring box;
};

// WithParamInterface is used because WriterWindow already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class WriterRefusals : public WriterWindow, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WriterRefusals, DownloadRefusesWithTheFirstFailedCheck) {
  const RefusalCase& c = GetParam();
  ChooseChipAndFile();
  PlugWriter();
  c.setUp(*this);
  answer.ExpectBox(c.box);
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ui::ProcessEvents(50);
  // Exactly one box, even in the cases where several settings are bad: the checks stop at the
  // first failure.
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].caption, L"Tip");
  EXPECT_TRUE(writer->SessionFrames().empty()) << "nothing reaches the Writer";
  EXPECT_TRUE(Panel(kIdDownload).IsWindowEnabled());
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
}

// The click toggles, so the option must be off beforehand. With an empty text the option is
// switched on and its edit left as it is, which is how the cases for a missing value are made.
void CheckAndType(WriterWindow& w, int check, int edit, const std::wstring& text) {
  ASSERT_TRUE(ui::drive::Click(w.Panel(check)));
  if (!text.empty()) {
    ASSERT_TRUE(ui::drive::TypeText(w.Panel(edit), text));
  }
}

// Several cases also break a setting that is checked later, so the expected box proves the order
// as well as the message. The key_not_ascii text is 15 characters long but 16 bytes in UTF-8, so
// counting bytes would let it through.
INSTANTIATE_TEST_SUITE_P(
    Order, WriterRefusals,
    ::testing::Values(
        RefusalCase{"no_file",
                    [](WriterWindow& w) {
                      w.dlg->OnChipModelChanged();  // a chip change resets the file choice
                    },
                    L"Please select a file first."},
        RefusalCase{"short_key",
                    [](WriterWindow& w) {
                      // Fifteen characters, one too few. The missing count and the two-digit
                      // Writer ID are wrong too, so the key must be checked before both.
                      CheckAndType(w, kIdKeyCheck, kIdKeyEdit, L"0123456789abcde");
                      CheckAndType(w, kIdMaxTimesCheck, kIdMaxTimesEdit, L"");
                      CheckAndType(w, kIdWriterIdCheck, kIdWriterIdEdit, L"12");
                    },
                    L"Please enter a 16-character key."},
        RefusalCase{"key_not_ascii",
                    [](WriterWindow& w) { CheckAndType(w, kIdKeyCheck, kIdKeyEdit, L"0123456789abcdé"); },
                    L"Please enter a 16-character key."},
        RefusalCase{"no_count",
                    [](WriterWindow& w) {
                      // A valid key of 16 characters gets past the first option check. The rolling
                      // start is missing as well, so the count has to be checked before it.
                      CheckAndType(w, kIdKeyCheck, kIdKeyEdit, L"0123456789abcdef");
                      CheckAndType(w, kIdMaxTimesCheck, kIdMaxTimesEdit, L"");
                      CheckAndType(w, kIdUserCodeCheck, kIdUserCodeEdit, L"");
                    },
                    L"Please set the maximum number of programming attempts."},
        RefusalCase{"no_rolling_start",
                    [](WriterWindow& w) {
                      // Zero is a number but lies below the range that starts at 1. The empty
                      // Writer ID shows that this check comes before the one on the ID.
                      CheckAndType(w, kIdUserCodeCheck, kIdUserCodeEdit, L"0");
                      CheckAndType(w, kIdWriterIdCheck, kIdWriterIdEdit, L"");
                    },
                    L"Please set the user roll code starting address, ranging from 1 to 999999999."},
        RefusalCase{"short_writer_id",
                    [](WriterWindow& w) { CheckAndType(w, kIdWriterIdCheck, kIdWriterIdEdit, L"A1B2C3D"); },
                    L"Please set the 32-bit Writer ID."},
        RefusalCase{"writer_id_not_hex",
                    [](WriterWindow& w) { CheckAndType(w, kIdWriterIdCheck, kIdWriterIdEdit, L"A1B2C3DX"); },
                    L"Please set the 32-bit Writer ID."},
        RefusalCase{"no_writer",
                    [](WriterWindow& w) {
                      // The count is valid, so only the absent Writer is left to refuse the
                      // download.
                      CheckAndType(w, kIdMaxTimesCheck, kIdMaxTimesEdit, L"3");
                      w.UnplugWriter();
                    },
                    L"Please connect the Writer!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterWindow, AFailedReloadStopsTheDownload) {
  ChooseChipAndFile();
  PlugWriter();
  // The program is already in memory, but Download reads a plain file again, so removing it now
  // makes that second read fail.
  std::filesystem::remove(filePath);
  answer.ExpectBoxContaining(L"Error in reading the file!");
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ui::ProcessEvents(50);
  EXPECT_TRUE(writer->SessionFrames().empty()) << "the Writer never gets the stale image";
  EXPECT_TRUE(Panel(kIdDownload).IsWindowEnabled());
}

TEST_F(WriterWindow, CancelStopsAStalledDownloadAndTheNextOneFinishes) {
  ChooseChipAndFile();
  PlugWriter();
  sim::WriterFaults f;
  // Frame 30, counted from 0, is the 31st, so the wait below for 31 recorded frames ends once the
  // Writer has received the frame it will not answer.
  f.dropReplyToFrame = 30;
  writer->SetFaults(f);
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ASSERT_TRUE(RunUntil([&] { return writer->SessionFrames().size() >= 31; }));
  // Gives a download that wrongly carried on without the reply some time to show itself before the
  // check.
  ui::ProcessEvents(100);
  EXPECT_FALSE(LogHas(L"--> Programming successful."));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdCancel)));
  // No events are processed after the Cancel click, so the buttons and the state must already be
  // back when the click returns.
  EXPECT_TRUE(Panel(kIdDownload).IsWindowEnabled());
  EXPECT_FALSE(Panel(kIdCancel).IsWindowEnabled());
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);

  writer->SetFaults({});
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  // The success line can only come from the second download, since it was checked to be absent
  // after the first one stalled.
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Programming successful."); }));
  EXPECT_EQ(writer->Program(), Image());
}

TEST_F(WriterWindow, UnplugDuringADownloadEndsItAndTheReplugDownloadsAgain) {
  ChooseChipAndFile();
  PlugWriter();
  sim::WriterFaults f;
  // The lost reply holds the download at a known point, so the unplug is sure to fall in the
  // middle of it rather than after its end.
  f.dropReplyToFrame = 50;
  writer->SetFaults(f);
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ASSERT_TRUE(RunUntil([&] { return writer->SessionFrames().size() >= 51; }));
  UnplugWriter();
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> The download into the Writer did not complete."); }));
  EXPECT_TRUE(LogHas(L"--> The Writer is disconnected."));
  EXPECT_EQ(ColourOf(L"did not complete"), ui::RGB(255, 0, 0));
  EXPECT_FALSE(LogHas(L"--> Programming successful."));
  EXPECT_TRUE(Panel(kIdDownload).IsWindowEnabled());
  EXPECT_FALSE(Panel(kIdCancel).IsWindowEnabled());

  // Clears the fault so that the replugged Writer answers the frame at which the first download
  // stalled.
  writer->SetFaults({});
  PlugWriter();
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Programming successful."); }));
  EXPECT_EQ(writer->Program(), Image());
}

TEST_F(WriterWindow, WithoutTheWriterFoundTheStartFailsWithItsMessage) {
  ChooseChipAndFile();
  // Setting the flag by hand gets past the "Please connect the Writer!" refusal, so the failure
  // comes from starting the download and has its own box and log line.
  g_writerConnected = 1;  // an arrival was seen, but the Writer is not on the bus
  answer.ExpectBox(L"Initialization failed!");
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ui::ProcessEvents(20);
  EXPECT_TRUE(LogHas(L"--> Initialization failed, error code: 0x00000013."));
  EXPECT_EQ(ColourOf(L"Initialization failed, error code"), ui::RGB(255, 0, 0));
  EXPECT_TRUE(Panel(kIdDownload).IsWindowEnabled());
  EXPECT_EQ(g_writerDownloadState.load(), WRITER_IDLE);
}

TEST_F(WriterWindow, RollingCodeOutOfRangeRestoresThePreviousValue) {
  ChooseChipAndFile();
  ASSERT_TRUE(ui::drive::Click(Panel(kIdUserCodeCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdUserCodeEdit), L"429396729"));
  EXPECT_EQ(dlg->m_nRollingCodeStart, 429396729u);
  answer.ExpectBox(L"Out of range, value range [0~4293967295].");
  // The digit is appended, making 4293967296, one above the limit in the message. That still fits
  // in 32 bits, so the refusal has to come from comparing with the limit and not from an overflow.
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdUserCodeEdit), L"6"));
  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].caption, L"Error");
  // Both the text and the stored number go back to the last accepted value, so the two stay in
  // step after a refusal.
  EXPECT_EQ(Panel(kIdUserCodeEdit).GetWindowText(), L"429396729");
  EXPECT_EQ(dlg->m_nRollingCodeStart, 429396729u);
  EXPECT_TRUE(Panel(kIdUserCodeEdit).HasFocus());
}

TEST_F(WriterWindow, UncheckingAnOptionClearsItAndCheckingTakesTheShownValue) {
  ChooseChipAndFile();
  ASSERT_TRUE(ui::drive::Click(Panel(kIdMaxTimesCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdMaxTimesEdit), L"77"));
  // The second click switches the option off. The stored count drops to 0 although 77 stays
  // visible in the disabled edit.
  ASSERT_TRUE(ui::drive::Click(Panel(kIdMaxTimesCheck)));
  EXPECT_EQ(dlg->write_limit_num_enable, 0);
  EXPECT_EQ(dlg->write_num_max, 0u);
  EXPECT_FALSE(Panel(kIdMaxTimesEdit).IsWindowEnabled());
  EXPECT_EQ(Panel(kIdMaxTimesEdit).GetWindowText(), L"77") << "the clear command removes only a selection";
  ASSERT_TRUE(ui::drive::Click(Panel(kIdMaxTimesCheck)));
  EXPECT_EQ(dlg->write_limit_num_enable, 1);
  // Nothing was typed since the option was switched off, so the 77 is taken from the text still
  // shown.
  EXPECT_EQ(dlg->write_num_max, 77u);

  ASSERT_TRUE(ui::drive::Click(Panel(kIdKeyCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdKeyEdit), L"0123456789abcdef"));
  EXPECT_EQ(dlg->m_nKeyLength, 16);
  ASSERT_TRUE(ui::drive::Click(Panel(kIdKeyCheck)));
  EXPECT_EQ(dlg->m_bKeyEnable, 0);
  EXPECT_TRUE(dlg->m_strKey.empty());
  // All 17 bytes must be zero, so no part of the old key is left behind in the buffer.
  EXPECT_EQ(dlg->m_key, (std::array<std::uint8_t, 17>{}));
}

TEST_F(WriterWindow, GenerateWithAKeyWritesAnEncryptedFileThatDeciphersToTheImage) {
  ChooseChipAndFile();
  const std::string key = "0123456789abcdef";
  ASSERT_TRUE(ui::drive::Click(Panel(kIdKeyCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdKeyEdit), platform::Utf8ToWide(key)));
  const std::string out = (std::filesystem::path(home.path()) / "app_JM.zkb").string();
  answer.NextFileDialog(platform::Utf8ToWide(out));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdGenerate)));
  // The first dialog was the Open in ChooseChipAndFile; index 1 is the one from Generate, whose
  // proposed name is checked next.
  ASSERT_EQ(answer.fileDialogs().size(), 2u);
  EXPECT_EQ(answer.fileDialogs()[1].fileName, L"app_JM.zkb");
  EXPECT_TRUE(LogHas(L"--> The encrypted program file was generated successfully!"));

  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 3256 bytes: unlike a download, the file holds the program at its own length, without the 0xFF
  // filling.
  ASSERT_EQ(file.size(), 256u + 3000u) << "the header and the program";
  // The header is deciphered first, in place and with the tool key, because the user's key is
  // stored inside it at bytes 48 to 63. The body after it needs that second key.
  testtea::Decipher(file.data(), 256, testtea::ToolKey());
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xCC);
  EXPECT_EQ(std::string(file.begin() + 48, file.begin() + 64), key);
  testtea::Decipher(file.data() + 256, 3000, reinterpret_cast<const std::uint8_t*>(key.data()));
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 256, file.end()), program);
}

TEST_F(WriterWindow, GenerateWithoutAKeyWritesAPlainProductionProjectFile) {
  ChooseChipAndFile();
  ASSERT_TRUE(ui::drive::Click(Panel(kIdMaxTimesCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdMaxTimesEdit), L"12"));
  const std::string out = (std::filesystem::path(home.path()) / "app.zkp").string();
  answer.NextFileDialog(platform::Utf8ToWide(out));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdGenerate)));
  EXPECT_TRUE(LogHas(L"--> The production engineering file have been generated successfully!"));
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 256u + 3000u);
  // The header is enciphered with the tool key even when no user key is set. The body is plain and
  // is compared below without deciphering.
  testtea::Decipher(file.data(), 256, testtea::ToolKey());
  EXPECT_EQ(file[0], 0xFE);
  EXPECT_EQ(file[24], 0x55) << "count limit on";
  // The count is stored with its high byte first: 12 is 0, 0, 0, 12, and 300 would be 0, 0, 1, 44.
  EXPECT_EQ((file[4] << 24 | file[5] << 16 | file[6] << 8 | file[7]), 12);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 256, file.end()), program);
}

}  // namespace

namespace {

TEST_F(WriterWindow, AnEncryptedProgramFileGoesOutEnciphered) {
  ChooseChipAndFile();
  const std::string key = "fedcba9876543210";
  ASSERT_TRUE(ui::drive::Click(Panel(kIdKeyCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdKeyEdit), platform::Utf8ToWide(key)));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdMaxTimesCheck)));
  ASSERT_TRUE(ui::drive::TypeText(Panel(kIdMaxTimesEdit), L"300"));
  const std::string zkb = (std::filesystem::path(home.path()) / "app_JM.zkb").string();
  answer.NextFileDialog(platform::Utf8ToWide(zkb));
  ASSERT_TRUE(ui::drive::Click(Panel(kIdGenerate)));
  // Taken before the file is opened again, so the later comparison does not depend on what loading
  // does to this field.
  const std::uint32_t fileId = dlg->encrypt_file_id;

  answer.NextFileDialog(platform::Utf8ToWide(zkb));
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kIdOpen)));
  ASSERT_EQ(dlg->m_bEncryptedFile, 1);
  EXPECT_FALSE(Panel(kIdGenerate).IsWindowEnabled());
  PlugWriter();
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Programming successful."); }));

  EXPECT_TRUE(writer->SessionEncrypted());
  // Index 1 is the second frame. The wire form and the deciphered form are compared there because
  // the start frame at index 0 is outside the enciphered part.
  EXPECT_NE(writer->SessionWireFrames()[1], writer->SessionFrames()[1]) << "frames after the start are enciphered";
  // The Writer ends up with the plain program and its 0xFF filling, so both the file's encryption
  // and the link's have been undone on the way.
  EXPECT_EQ(writer->Program(), Image());
  const auto p = writer->Parameters();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->encryptedMark, 2);
  EXPECT_EQ(p->fileId, fileId);
  EXPECT_EQ(p->limitMode, 2);
  // The count set before Generate reaches the Writer after the generated file has been opened
  // again.
  EXPECT_EQ(p->writeNumMax, 300u);
  EXPECT_EQ(p->keyOn, 1);
  EXPECT_EQ(std::string(p->key.begin(), p->key.end()), key);
}

TEST_F(WriterWindow, AProductionProjectFileIsSentAsLoaded) {
  ChooseChipAndFile();
  const std::string zkp = (std::filesystem::path(home.path()) / "app.zkp").string();
  answer.NextFileDialog(platform::Utf8ToWide(zkp));
  // No key is set, so Generate takes the production project path instead of the encrypted one.
  ASSERT_TRUE(ui::drive::Click(Panel(kIdGenerate)));
  answer.NextFileDialog(platform::Utf8ToWide(zkp));
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kIdOpen)));
  ASSERT_EQ(dlg->m_bZkpFile, 1);
  std::filesystem::remove(zkp);  // not read again: the download sends the image loaded
  PlugWriter();
  ASSERT_TRUE(ui::drive::Click(Panel(kIdDownload)));
  ASSERT_TRUE(RunUntil([&] { return LogHas(L"--> Programming successful."); }));
  EXPECT_FALSE(writer->SessionEncrypted());
  EXPECT_EQ(writer->Program(), Image());
  // An attempt to read the removed file would have raised the box seen in
  // AFailedReloadStopsTheDownload.
  EXPECT_TRUE(answer.boxes().empty());
}

}  // namespace
