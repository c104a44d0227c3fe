// The buffer pages, the open button, Ctrl+S and the file tooltip in the running main dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/flashdesk_dlg.h"
#include "app/main_dlg_program_file.h"
#include "engine/encrypted_file.h"
#include "engine/flash_image.h"
#include "engine/mcu_catalogue.h"
#include "platform/lang.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/support/answerer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes go up by 3 modulo 256 from 1: 01 04 07 0A and so on. As 3 and 256 share no factor, all 256
// values occur before the pattern repeats, so a shifted or cut image shows up.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return b;
}

class BufferPages : public ::testing::Test {
 protected:
  // The language is set before the dialog is created, as the tests compare English texts.
  void SetUp() override {
    platform::SetThreadUILanguage(platform::kLangEnglish);
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, false));
    ui::ProcessEvents(0);
    g_currentMode = MODE_ISP;
    ASSERT_FALSE(dlg->m_mcuList.empty());
    // An 8 KB chip of the catalogue without EEPROM image.
    for (const McuPtr& m : dlg->m_mcuList)
      if (m->GetFlashClass() == 0x0000 && m->familyId != std::array<std::uint8_t, 2>{'3', '2'} &&
          m->mcuType != MCU_TYPE_PZ4XXX) {
        // The first match wins. Class 0x0000 stands for 8192 bytes of flash, and the tests below
        // rely on that size for the image and for the file that is too large.
        chip = m;
        break;
      }
    ASSERT_TRUE(chip);
    dlg->MCU_type_index = chip->GetTypeIndex();
    // Cleared last, so that LogText returns only what the test itself causes to be logged.
    dlg->m_log.Clear();
  }
  // Runs even when an ASSERT in SetUp has failed, hence the check of dlg. The mode is a global, so
  // it is put back for the tests that follow.
  void TearDown() override {
    if (dlg) dlg->SetMenu(nullptr);
    dlg.reset();
    g_currentMode = MODE_ISP;
  }
  // Writes a file into the temporary home and returns its path. Binary mode keeps every byte as
  // given, and the stream closes on return, so the file is complete before a caller loads it.
  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = home.path() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Joins the runs into one string, so a search also finds text that is split over several runs.
  std::wstring LogText() {
    std::wstring all;
    for (const auto& run : dlg->m_log.GetRuns()) all += run.text;
    return all;
  }

  // Declared before dlg, so the folder and the queued answers outlive the dialog even if TearDown
  // did not reset it.
  test::TempHome home;
  test::Answerer answer;
  std::unique_ptr<CFlashdeskDlg> dlg;
  McuPtr chip;
};

// Before any file is loaded the page holds 131072 bytes (128 * 1024) of 0xFF, whatever the size of
// the chip chosen in SetUp.
TEST_F(BufferPages, WritePageStartsWith128KOfFF) {
  const Bytes& data = dlg->m_writeBuffDlg.GetData();
  EXPECT_EQ(dlg->m_writeBuffDlg.m_hexView.GetData(), Bytes(131072, 0xFF));
  EXPECT_EQ(data.size(), 131072u);
  // Row 1 starts at offset 16, shown as hex 00010. Searching backwards from position 0 can match
  // only at the start, so this is a prefix test.
  const std::wstring row = dlg->m_writeBuffDlg.m_hexView.GetRowText(1);
  EXPECT_EQ(row.rfind(L"00010", 0), 0u) << platform::WideToUtf8(row);
}

// The size follows the flash class: 0x5000 gives 18 * 1024 = 18432 bytes, and 0xA000 gives 8192 +
// 512 = 8704, the flash followed by the EEPROM image.
TEST_F(BufferPages, ResetBufferBySizeClass) {
  dlg->m_writeBuffDlg.ResetBuffer(0x5000);
  EXPECT_EQ(dlg->m_writeBuffDlg.m_hexView.GetData(), Bytes(18432, 0xFF));
  dlg->m_writeBuffDlg.ResetBuffer(0x7000);  // no page size: the view keeps its data
  EXPECT_EQ(dlg->m_writeBuffDlg.m_hexView.GetData().size(), 18432u);
  dlg->m_writeBuffDlg.ResetBuffer(0xA000);
  EXPECT_EQ(dlg->m_writeBuffDlg.m_hexView.GetData().size(), 8704u);
}

// The open button loads the file: its bytes in the write page, its checksum in the log and the statics.
TEST_F(BufferPages, OpenButtonLoadsFile) {
  const Bytes data = Pattern(1000);
  const std::string path = File("prog.bin", data);
  // Queued before the click, because the file dialog opens while the click is being handled.
  answer.NextFileDialog(platform::Utf8ToWide(path));
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(1004)));
  ASSERT_EQ(answer.fileDialogs().size(), 1u);
  EXPECT_EQ(answer.fileDialogs()[0].filter,
            L"Program files (*.bin;*.hex;*.zkb;*.zkp)|*.bin;*.hex;*.zkb;*.zkp|All files (*.*)|*.*||");
  // The page shows the whole chip: 1000 bytes from the file, then 7192 bytes of 0xFF up to 8192.
  Bytes image(8192, 0xFF);
  std::copy(data.begin(), data.end(), image.begin());
  EXPECT_EQ(dlg->m_writeBuffDlg.m_hexView.GetData(), image);
  EXPECT_EQ(dlg->GetDlgItemText(1001), platform::Utf8ToWide(path));
  EXPECT_EQ(dlg->m_strFileTitle, L"prog");
  // The Writer's parameter block takes the title without its extension, ended by a zero: "prog"
  // fills bytes 0 to 3 and byte 4 is 0.
  EXPECT_EQ(g_writerParamBlock[0], 'p');
  EXPECT_EQ(g_writerParamBlock[4], 0);
  wchar_t want[96];
  // The wanted texts are built from totalChecksum, so this proves that the log, the static and the
  // dialog field agree with the global, not that the sum itself is right.
  std::swprintf(want, 96, L"--> The program file has been successfully loaded. Checksum: %08X", totalChecksum);
  EXPECT_NE(LogText().find(want), std::wstring::npos) << platform::WideToUtf8(LogText());
  std::swprintf(want, 96, L"Checksum: %08X", totalChecksum);
  EXPECT_EQ(dlg->GetDlgItemText(1026), want);
  // This static counts 1000 bytes to the KB, while the file tooltip counts 1024.
  EXPECT_EQ(dlg->GetDlgItemText(1031), L"FILE SIZE: 1.000 KB");
  EXPECT_EQ(dlg->m_nChecksum, totalChecksum);
}

// A good file is loaded first so that there is a choice to lose. The 9000 bytes exceed the 8192 of
// the chip, and the refusal must also wipe the earlier 100 bytes from the page. With no file left,
// a reload can only ask for one.
TEST_F(BufferPages, RefusedFileResetsChoiceAndPage) {
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("ok.bin", Pattern(100)))));
  answer.ExpectBox(L"The program file is too large, exceeding the FLASH capacity of the chip!");
  EXPECT_FALSE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("big.bin", Pattern(9000)))));
  EXPECT_EQ(dlg->m_strFilePath, L"No File Selected!");
  EXPECT_EQ(dlg->GetDlgItemText(1001), L"No File Selected!");
  EXPECT_EQ(dlg->m_writeBuffDlg.m_hexView.GetData(), Bytes(8192, 0xFF));
  answer.ExpectBox(L"Please select a file first.");
  EXPECT_FALSE(MainDlgReloadProgramFile(*dlg));
}

// Ctrl+S saves the image as the hex dump.
TEST_F(BufferPages, CtrlSSavesHexDump) {
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("p.bin", Pattern(20)))));
  const std::string out = home.path() + "/dump.txt";
  // Both answers are queued in advance: the key press runs the file dialog and then the message
  // box before it returns.
  answer.NextFileDialog(platform::Utf8ToWide(out));
  answer.ExpectBox(L"Saved successfully.");
  ui::drive::PressKey(*dlg, 'S', /*ctrl=*/true);
  std::ifstream f(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  // Only the 20 loaded bytes are dumped, not the 8192 of the page. A row holds 16 bytes with an
  // extra space after the eighth; the short last row ends in a space without a line break. The
  // file is read in binary mode so that the carriage return can be compared.
  EXPECT_EQ(text,
            "000000: 01 04 07 0A 0D 10 13 16  19 1C 1F 22 25 28 2B 2E  \r\n"
            "000010: 31 34 37 3A ");
}

// The flag and length are set by hand, so no file needs to be loaded. No file dialog answer is
// queued, as the box is all that should appear.
TEST_F(BufferPages, EncryptedFileIsNotSaved) {
  dlg->m_bZkbFile = 1;
  g_fileLength = 10;
  answer.ExpectBox(L"The encrypted program file cannot be saved.");
  dlg->OnSaveImage();
}

// The tip is made from the path in control 1001, so setting its text is enough and no load is
// needed. 1536 / 1024 gives 1.5KB. Only the start is compared because the time varies, and a text
// that names no file gives an empty tip.
TEST_F(BufferPages, FileToolTip) {
  const std::string path = File("tip.bin", Pattern(1536));
  dlg->SetDlgItemText(1001, platform::Utf8ToWide(path));
  const std::wstring tip = ui::drive::ToolTipFor(*dlg, 1001);
  EXPECT_EQ(tip.rfind(L"Type：BIN Size：1.5KB Last Modified Time：", 0), 0u) << platform::WideToUtf8(tip);
  dlg->SetDlgItemText(1001, L"No File Selected!");
  EXPECT_EQ(ui::drive::ToolTipFor(*dlg, 1001), L"");
}

// A plain file clears the Writer settings; a production project file leaves its settings editable in the Writer
// panel; an encrypted one read-only.
TEST_F(BufferPages, WriterSettingsAndPanelAfterProgramFiles) {
  ProgramFileContent c;
  c.kind = ProgramFileKind::kZkp;
  c.writer.write_limit_num_enable = 1;
  // Above 2147483647, the largest signed 32-bit value, so a signed step on the way to the panel
  // would show a negative number.
  c.writer.write_num_max = 3000000000u;
  c.typeIndex = static_cast<std::uint16_t>(dlg->MCU_type_index);
  c.model = chip->model;
  const Bytes image = Pattern(512);
  // The content only points into image, which must therefore live until the last
  // BuildProgramFileBytes call below.
  c.image = image.data();
  c.payloadLength = image.size();
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("p.zkp", BuildProgramFileBytes(c)))));
  EXPECT_EQ(dlg->write_limit_num_enable, 1);
  EXPECT_EQ(dlg->write_num_max, 3000000000u);
  EXPECT_NE(LogText().find(L"--> Load the production project file..."), std::wstring::npos);
  CDeviceProgramDlg& w = dlg->m_deviceProgramDlg;
  if (w.HasControl(1046)) {
    EXPECT_EQ(w.GetDlgItem(1046).GetCheck(), 1);
    EXPECT_EQ(w.GetDlgItem(1048).GetCheck(), 0);
    EXPECT_EQ(w.GetDlgItemText(1047), L"3000000000");
  }

  // The same content is built again as an encrypted file, so the limit settings from above carry
  // over. The key is 16 characters and a closing zero.
  c.kind = ProgramFileKind::kZkb;
  c.writer.m_key = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', 0};
  // The header carries the program's checksum: the byte sum over the flash (the body, then 0xFF), plus twice
  // the flash size plus one.
  ASSERT_NE(chip->mcuType, 0x800);
  // For the 8192-byte chip: 16385, plus 255 * 7680 = 1958400 for the unused flash, plus 65280 for
  // the 512 pattern bytes, gives 2040065 (0x001F2101).
  c.checksum = 2u * chip->flashSize + 1u + 0xFFu * (chip->flashSize - 512u);
  for (const std::uint8_t b : image) c.checksum += b;
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("p.zkb", BuildProgramFileBytes(c)))));
  EXPECT_EQ(dlg->m_bEncryptedFile, 1);
  EXPECT_EQ(dlg->m_bKeyEnable, 1);
  if (w.HasControl(1046)) {
    EXPECT_FALSE(w.GetDlgItem(1046).IsWindowEnabled());
    EXPECT_FALSE(w.GetDlgItem(1089).IsWindowEnabled());
    EXPECT_EQ(w.GetDlgItem(1086).GetCheck(), 0);
  }

  // Loaded last, when there are settings, a key and the encrypted state to clear.
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("plain.bin", Pattern(64)))));
  EXPECT_EQ(dlg->m_bEncryptedFile, 0);
  EXPECT_EQ(dlg->write_limit_num_enable, 0);
  EXPECT_EQ(dlg->write_num_max, 0u);
  EXPECT_EQ(dlg->m_bKeyEnable, 0);
}

// An encrypted program file whose chip does not match is refused, but the Writer settings its header gave stay
// (shown, locked) until the next load.
TEST_F(BufferPages, ZkbChipMismatchKeepsHeaderSettingsUntilNextLoad) {
  ProgramFileContent c;
  c.kind = ProgramFileKind::kZkb;
  c.writer.write_limit_num_enable = 1;
  c.writer.write_num_max = 1234;
  c.writer.writer_ID_limit_enable = 1;
  c.writer.write_id_num = 0x89ABCDEF;
  c.writer.m_key = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', 0};
  c.typeIndex = static_cast<std::uint16_t>(dlg->MCU_type_index);
  // Flips the lowest bit of both model bytes, so neither matches. The type index still fits, which
  // leaves the model as the only mismatch.
  c.model = static_cast<std::uint16_t>(chip->model ^ 0x0101);
  const Bytes image = Pattern(512);
  c.image = image.data();
  c.payloadLength = image.size();
  answer.ExpectBox(L"The encryption program file has an error and the matching chip cannot be identified!");
  EXPECT_FALSE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("m.zkb", BuildProgramFileBytes(c)))));
  // The file choice is dropped although the settings checked next stay.
  EXPECT_EQ(dlg->m_strFilePath, L"No File Selected!");
  EXPECT_EQ(dlg->write_limit_num_enable, 1);
  EXPECT_EQ(dlg->write_num_max, 1234u);
  EXPECT_EQ(dlg->writer_ID_limit_enable, 1);
  EXPECT_EQ(dlg->write_id_num, 0x89ABCDEFu);
  EXPECT_EQ(dlg->m_bKeyEnable, 1);
  EXPECT_EQ(dlg->m_nKeyLength, 16);
  CDeviceProgramDlg& w = dlg->m_deviceProgramDlg;
  if (w.HasControl(1046)) {
    EXPECT_EQ(w.GetDlgItem(1046).GetCheck(), 1);
    EXPECT_EQ(w.GetDlgItem(1085).GetCheck(), 1);
    // The count is shown in decimal, the writer ID below in upper-case hex without a prefix.
    EXPECT_EQ(w.GetDlgItemText(1047), L"1234");
    EXPECT_EQ(w.GetDlgItemText(1088), L"89ABCDEF");
    EXPECT_FALSE(w.GetDlgItem(1046).IsWindowEnabled());
  }
  // The next load replaces them.
  ASSERT_TRUE(MainDlgChooseAndLoad(*dlg, platform::Utf8ToWide(File("plain.bin", Pattern(64)))));
  EXPECT_EQ(dlg->write_limit_num_enable, 0);
  EXPECT_EQ(dlg->write_num_max, 0u);
  EXPECT_EQ(dlg->m_bKeyEnable, 0);
}

}  // namespace
