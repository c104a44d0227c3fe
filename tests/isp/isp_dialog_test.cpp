// The main dialog's ISP starters end to end: a COM port mapped to a pseudo-terminal that runs the chip
// simulator, the program file loaded as the open button loads it, then Program, Read, Verify (the read-back
// compare), the check of the ISP panel, and the Parts' log lines in the operation log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/flashdesk_dlg.h"
#include "app/flashdesk_dlg_isp.h"
#include "app/main_dlg_program_file.h"
#include "engine/flash_image.h"
#include "platform/lang.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "tests/isp/isp_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"
#include "tests/support/answerer.h"
#include "res/string_ids.h"

namespace {

using isp_test::Bytes;

// Runs the dialog itself against the chip simulator: the dialog opens COM7, the port map leads it
// to the pseudo-terminal, and the peer behind that answers. The ISP state lives in globals that
// outlast a test, so both SetUp and TearDown reset it.
class IspDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::InstallQtServices();
    platform::SetThreadUILanguage(platform::kLangEnglish);
    ResetIspGlobals();
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, true));
    // A chip of family 0x100 from the program's own catalogue.
    for (const auto& m : dlg->m_mcuList)
      if (m->mcuType == 0x100 && m->flashSize == 8192 && m->eepromSize == 0) {
        // The first match is taken. The program test counts on its 8192 bytes of flash when it
        // checks the size of the read-back.
        chip = m;
        break;
      }
    // The lines below dereference the chip, so a catalogue without such a model has to end SetUp
    // here.
    ASSERT_TRUE(chip);
    dlg->MCU_type_index = chip->GetTypeIndex();
    chipsim::ChipConfig cfg;
    cfg.family = 0x100;
    // The simulator gets its model and flash size from the same catalogue entry that the dialog
    // selects, so that the model check of a run finds a match.
    cfg.model = chip->model;
    cfg.flashSize = chip->flashSize;
    peer = std::make_unique<chipsim::BootloaderChip>(cfg);
    pty = std::make_unique<chipsim::PtyPeer>(*peer);
    // The stream is a temporary: the file is flushed and closed when the statement ends, before a
    // command opens the port. The 7 in COM7 must agree with m_nPort below.
    std::ofstream(home.path() + "/com_ports.map") << "COM7=" << pty->SlavePath() << "\n";
    // The port list as the serial settings leave it.
    dlg->m_nPortCount = 1;
    dlg->m_nPort = 7;
    dlg->m_bPortConfigured = 1;
    dlg->m_nUpgradeBaudSel = 8;
  }
  // The dialog, which uses the port, goes first, then the pseudo-terminal; the peer it was built
  // on is destroyed later, with the fixture's members.
  void TearDown() override {
    dlg.reset();
    pty.reset();
    ResetIspGlobals();
    g_flashImage.clear();
  }

  // Pumps the dialog's events in real time until the state is idle and receiving has stopped, and
  // returns false on timeout. A run that never started also looks idle after the first pump, so
  // callers check the log or the data as well.
  bool RunToEnd(int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      ui::ProcessEvents(5);
      if (g_ispState == ISP_IDLE && !dlg->m_bReceiving) return true;
    }
    return false;
  }
  std::wstring LogText() const { return dlg->m_log.GetText(); }
  // Looks for the text anywhere in the log, so a prefix is enough: "--> Time consumption: "
  // matches whatever figure follows it.
  bool LogHas(const std::string& line) const {
    return LogText().find(platform::Utf8ToWide(line)) != std::wstring::npos;
  }

  test::TempHome home;
  test::Answerer answer;
  std::unique_ptr<CFlashdeskDlg> dlg;
  McuPtr chip;
  // Declared before pty, so that it is destroyed after it when SetUp fails or a test ends.
  std::unique_ptr<chipsim::BootloaderChip> peer;
  std::unique_ptr<chipsim::PtyPeer> pty;
};

// The steps build on each other: Program fills the chip, Read fetches its flash into the buffer,
// Save writes that buffer to a file and Verify compares it with the image.
TEST_F(IspDialogTest, ProgramReadAndVerifyThroughTheDialog) {
  const Bytes program = isp_test::TestImage(6000, 61);
  const std::string path = home.path() + "/firmware.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(program.data()),
                                              static_cast<std::streamsize>(program.size()));
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(path)));

  dlg->SendCommand(1007);  // Program
  ASSERT_TRUE(RunToEnd()) << platform::WideToUtf8(LogText());
  for (const char* line : {"--> In synchronization...", "--> Connected to the target chip.", "--> Checking the MCU model... ",
                           "--> Erasing the target chip... ", "--> Programming...", "--> Programming completed!",
                           "--> Verifying...", "--> Verification successful.", "--> Time consumption: "})
    EXPECT_TRUE(LogHas(line)) << line << "\n" << platform::WideToUtf8(LogText());
  EXPECT_FALSE(dlg->m_serialPort.IsOpen());
  EXPECT_EQ(dlg->m_bPortOpen, 0);
  EXPECT_TRUE(dlg->GetDlgItem(1007).IsWindowEnabled());  // idle again
  EXPECT_FALSE(dlg->GetDlgItem(1010).IsWindowEnabled());

  dlg->SendCommand(1006);  // Read
  ASSERT_TRUE(RunToEnd()) << platform::WideToUtf8(LogText());
  EXPECT_TRUE(LogHas("--> Verify Code: ")) << platform::WideToUtf8(LogText());
  // Read returns the whole flash of 8192 bytes, not just the 6000 that were programmed.
  EXPECT_EQ(dlg->m_readBuffDlg.GetData().size(), 8192u);

  // Save: the bytes read back, through the save dialog.
  const std::string saved = home.path() + "/read.bin";
  // The reply has to be queued first, because the dialog is opened and answered inside
  // SendCommand.
  answer.NextFileDialog(platform::Utf8ToWide(saved));
  dlg->SendCommand(1005);
  ASSERT_EQ(answer.fileDialogs().size(), 1u);
  EXPECT_TRUE(answer.fileDialogs()[0].save);
  EXPECT_EQ(answer.fileDialogs()[0].fileName, L"READ_ZKPX1X.bin");
  EXPECT_EQ(answer.fileDialogs()[0].defaultExt, L"bin");
  EXPECT_EQ(answer.fileDialogs()[0].filter, platform::LoadResString(kTextBinFilter));
  EXPECT_EQ(answer.fileDialogs()[0].flags, platform::OFN_OVERWRITEPROMPT | platform::OFN_HIDEREADONLY);
  std::ifstream in(saved, std::ios::binary);
  const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops here on a short file, since the comparison below reads 6000 bytes from back without
  // checking its end.
  ASSERT_EQ(back.size(), 8192u);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), back.begin()));

  // This compare works on data already in memory and is finished when SendCommand returns, so no
  // RunToEnd follows.
  dlg->SendCommand(1008);  // Verify: the read-back data against the image
  EXPECT_TRUE(LogHas("--> FLASH Verify......")) << platform::WideToUtf8(LogText());
  EXPECT_TRUE(LogHas("--> Verification successful."));

  // The ISP panel's check over the COM port.
  g_ispVerify = 1;
  g_checkRequested = 1;
  IspEngineOf(*dlg).StartIspVerify();
  ASSERT_TRUE(RunToEnd()) << platform::WideToUtf8(LogText());
  EXPECT_TRUE(LogHas("--> Verification successful."));

  // The peer is examined after the pseudo-terminal has stopped, so no late request can change it
  // meanwhile.
  pty->Stop();
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(peer->Violations().empty()) << peer->Violations().front();
  EXPECT_TRUE(std::equal(program.begin(), program.end(), peer->flash.begin()));
  EXPECT_TRUE(answer.boxes().empty());
}

// A starter that refuses shows its box from the window, with its caption, and starts nothing.
TEST_F(IspDialogTest, RefusalsOfTheStartersAreBoxesOfTheWindow) {
  struct Case {
    const char* what;
    int command;
    // Puts the dialog or the globals into the state that makes the starter refuse; it runs after
    // the port settings are restored.
    std::function<void()> arrange;
    unsigned textId;
    std::wstring caption;
  };
  const std::string program = home.path() + "/firmware.bin";
  std::ofstream(program, std::ios::binary) << std::string(300, '\x5A');
  // The file path is not restored between cases, so their order counts: "no file" replaces it and
  // the next case sets a real file again, which lets that start get as far as the port.
  const std::vector<Case> cases = {
      {"port never set", 1007, [&] { dlg->m_bPortConfigured = 0; }, kTextSetPortFirst, L"Flashdesk"},
      {"port never set, read", 1006, [&] { dlg->m_bPortConfigured = 0; }, kTextSetPortFirst, L"Flashdesk"},
      {"no file", 1007, [&] { dlg->m_strFilePath = platform::LoadResString(kTextNoFile); }, kTextSelectFile,
       platform::LoadResString(kTextTip)},
      {"port does not open", 1007,
       [&] {
         dlg->m_strFilePath = platform::Utf8ToWide(program);
         dlg->m_nPort = 9;  // not in the port map
       },
       kTextPortOpenFailed, platform::LoadResString(kTextTip)},
      {"nothing read back", 1008, [] { g_readBackValid = 0; }, kTextReadFirst, L"Flashdesk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases changed these two, and each case should meet just its own obstacle.
    dlg->m_bPortConfigured = 1;
    dlg->m_nPort = 7;
    c.arrange();
    // The answerer keeps the boxes of earlier cases, so a new one shows as the count growing by
    // exactly one.
    const std::size_t before = answer.boxes().size();
    answer.ExpectBox(platform::LoadResString(c.textId));
    dlg->SendCommand(c.command);
    ASSERT_EQ(answer.boxes().size(), before + 1);
    EXPECT_EQ(answer.boxes().back().caption, c.caption);
    EXPECT_EQ(g_ispState, ISP_IDLE);
    EXPECT_FALSE(dlg->m_bReceiving);
  }
  // Even the start that got as far as opening a port must have sent the chip nothing.
  pty->Stop();
  EXPECT_TRUE(peer->Requests().empty());
}

}  // namespace
