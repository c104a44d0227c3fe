// Program files dropped onto the main window: accepted by the name's extension, opened by their real path, the
// last accepted file of a list wins, and every other file is refused with one box each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/flash_image.h"
#include "platform/text.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"

namespace window_test {
namespace {

constexpr wchar_t kRefused[] = L"Please drag a HEX/BIN/ZKB/ZKP file!";

// Program files whose loaded bytes tell them apart: the first data byte is the file's mark.
std::wstring WriteHex(const std::string& path, std::uint8_t mark) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const unsigned sum = (0x04 + mark + 0x02 + 0x03 + 0x04) & 0xFF;
  char line[64];
  std::snprintf(line, sizeof line, ":04000000%02X020304%02X\n", mark, (0x100 - sum) & 0xFF);
  std::ofstream(path) << line << ":00000001FF\n";
  return platform::Utf8ToWide(path);
}

std::wstring WriteBin(const std::string& path, std::uint8_t mark) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.put(static_cast<char>(mark));
  for (int i = 1; i < 200; ++i) f.put(static_cast<char>(i));
  return platform::Utf8ToWide(path);
}

std::wstring WriteOther(const std::string& path) {
  std::ofstream(path) << "not a program\n";
  return platform::Utf8ToWide(path);
}

class Drops : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return rig.home.path() + "/" + name; }
  // What the window shows for an accepted file.
  void ExpectChosen(const std::wstring& path, std::uint8_t mark) {
    CFlashdeskDlg& d = rig.dlg();
    EXPECT_EQ(d.m_strFilePath, path);
    EXPECT_EQ(d.GetDlgItemText(1001), path);
    EXPECT_EQ(d.m_strFileTitle, path.substr(0, path.rfind(L'.')));
    EXPECT_EQ(g_lastFolder, path.substr(0, path.rfind(L'/')));
    ASSERT_FALSE(g_flashImage.empty());
    EXPECT_EQ(g_flashImage[0], mark) << "the file was loaded from its own path";
    EXPECT_GT(d.m_nProgramLength, 0u);
    // The Writer's file-name block holds the file name without its extension, as after the open button.
    const std::wstring name = path.substr(path.rfind(L'/') + 1);
    const std::wstring title = name.substr(0, name.rfind(L'.'));
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(g_writerParamBlock[i], i < title.size() ? static_cast<std::uint8_t>(title[i]) : 0) << i;
  }

  WindowRig rig{Options(platform::kLangEnglish)};
};

TEST_F(Drops, ProgramFilesByTheirExtensionInAnyCase) {
  struct Row {
    std::string name;
    bool hex;
  } rows[] = {{"prog.hex", true}, {"PROG.HEX", true}, {"image.bin", false}, {"Image.Bin", false}};
  std::uint8_t mark = 0x10;
  for (const Row& r : rows) {
    const std::wstring path = r.hex ? WriteHex(At(r.name), mark) : WriteBin(At(r.name), mark);
    ui::drive::DropFiles(rig.dlg(), {path});
    ExpectChosen(path, mark);
    EXPECT_EQ(g_isHexFile, r.hex ? 1 : 0) << r.name;
    ++mark;
  }
  EXPECT_TRUE(rig.answer.boxes().empty());
}

TEST_F(Drops, AFolderInUpperCaseIsOpenedAsItIs) {
  const std::wstring path = WriteHex(At("Firmware/Release/APP.HEX"), 0x5A);
  ui::drive::DropFiles(rig.dlg(), {path});
  ExpectChosen(path, 0x5A);
  EXPECT_TRUE(rig.answer.boxes().empty());
}

TEST_F(Drops, OtherFilesAreRefusedAndChangeNothing) {
  for (const char* name : {"notes.txt", "x.bin.txt", "hex", "prog.hex.bak", "a.zkbx"}) {
    rig.answer.ExpectBox(kRefused);
    ui::drive::DropFiles(rig.dlg(), {WriteOther(At(name))});
  }
  CFlashdeskDlg& d = rig.dlg();
  EXPECT_EQ(d.m_strFilePath, L"No File Selected!");
  EXPECT_EQ(d.GetDlgItemText(1001), L"No File Selected!");
  EXPECT_TRUE(g_flashImage.empty());
  EXPECT_TRUE(g_lastFolder.empty());
  EXPECT_EQ(rig.answer.boxes().size(), 5u);
}

TEST_F(Drops, InAMixedListTheLastAcceptedFileWinsAndEachOtherFileGetsItsBox) {
  const std::wstring first = WriteBin(At("first.bin"), 0x21);
  const std::wstring bad = WriteOther(At("readme.txt"));
  const std::wstring last = WriteHex(At("sub/last.hex"), 0x22);
  const std::wstring worse = WriteOther(At("last.hex.txt"));
  rig.answer.ExpectBox(kRefused);
  rig.answer.ExpectBox(kRefused);
  ui::drive::DropFiles(rig.dlg(), {first, bad, last, worse});
  ExpectChosen(last, 0x22);
  EXPECT_EQ(rig.answer.boxes().size(), 2u);

  // A refused file after an accepted one leaves the accepted one chosen.
  rig.answer.ExpectBox(kRefused);
  ui::drive::DropFiles(rig.dlg(), {first, bad});
  ExpectChosen(first, 0x21);
}

}  // namespace
}  // namespace window_test
