/*
 * Connects the program-file loader to the main dialog: an adapter lets the loader read and change
 * the dialog's state, and the functions below it start a load, a reload or a save. A user's choice
 * of file runs through one path that sets title, file path and file kind first, then loads, then
 * sets the Writer panel by the outcome. The adapter object is kept per dialog, because the loader
 * leaves a flag in it during the load that the panel update reads afterwards.
 */
#include "app/main_dlg_program_file.h"

#include <cstdio>
#include <map>
#include <memory>

#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "engine/flash_image.h"
#include "engine/flash_image_save.h"
#include "engine/isp_frames.h"
#include "engine/mcu_catalogue.h"
#include "engine/program_file_loader.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {
constexpr wchar_t kProgramCaption[] = L"Flashdesk";

// Controls of other windows.
constexpr int kIdFilePath = 1001;
constexpr int kIdChecksumText = 1026;
constexpr int kIdFileSizeText = 1031;
constexpr int kIdIspChipName = 1056;
constexpr int kIdIspPortList = 1003;
constexpr int kIdWriterChipName = 1057;
constexpr int kIdWriterGenerate = 1089;
constexpr int kIdWriterCountCheck = 1046, kIdWriterCountEdit = 1047;
constexpr int kIdWriterRollCheck = 1048, kIdWriterRollEdit = 1049;
constexpr int kIdWriterIdCheck = 1085, kIdWriterIdEdit = 1088;
constexpr int kIdWriterKeyCheck = 1086, kIdWriterKeyEdit = 1087;

// Holds a reference to the dialog and no copy of its data. ImageMembers and Writer both hand out
// the dialog itself under two different interfaces, so what the loader writes through them is in
// the dialog at once, even if the load fails later.
class Host final : public ProgramFileHost {
 public:
  explicit Host(CFlashdeskDlg& d) : d_(d) {}
  int Mode() const override { return g_currentMode; }
  std::uint16_t TypeIndex() const override { return static_cast<std::uint16_t>(d_.MCU_type_index); }
  void SetTypeIndex(std::uint16_t key) override {
    d_.MCU_type_index = key;
    d_.m_currentMcu = FindMcuByTypeIndex(d_.m_mcuList, key);
    d_.m_updataModeDlg.SetDlgItemText(kIdIspChipName, g_currentMcuName);
    d_.m_deviceProgramDlg.SetDlgItemText(kIdWriterChipName, g_currentMcuName);
  }
  FlashImageMembers& ImageMembers() override { return d_; }
  WriterSettings& Writer() override { return d_; }
  std::wstring FilePath() const override { return d_.m_strFilePath; }
  std::wstring FileTitle() const override { return d_.m_strFileTitle; }
  void ShowBox(const std::wstring& text, const std::wstring& caption, unsigned flags) override {
    platform::MessageBox(text, caption, flags);
  }
  void ShowProgramBox(const std::wstring& text, unsigned flags) override {
    platform::MessageBox(text, kProgramCaption, flags);
  }
  void Log(const std::wstring& line, bool red) override {
    // The colour is a global that applies to the line printed next, so it has to be set before
    // LogPrintf.
    g_logLineColor = red ? 1 : 0;
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    d_.LogPrintf("%s", platform::WideToUtf8(line).c_str());
  }
  void ResetFileChoice() override {
    // "No file" is stored as the localised text, not as an empty string; OnChipModelChanged
    // compares with the same text to find out whether a file is chosen.
    d_.m_strFilePath = LoadCString(kTextNoFile);
    d_.SetDlgItemText(kIdFilePath, d_.m_strFilePath);
    d_.m_writeBuffDlg.ResetBuffer();
  }
  void ResetReadBuffer() override { d_.m_readBuffDlg.ResetBuffer(); }
  void ShowWriteBuffer(const std::uint8_t* data, std::size_t size) override { d_.m_writeBuffDlg.SetData(data, size); }
  void ShowFileTexts(const std::wstring& checksum, const std::wstring& size) override {
    d_.SetDlgItemText(kIdChecksumText, checksum);
    d_.SetDlgItemText(kIdFileSizeText, size);
  }
  void SetGenerateEnabled(bool enabled) override {
    d_.m_deviceProgramDlg.GetDlgItem(kIdWriterGenerate).EnableWindow(enabled);
  }
  // The programmer box's firmware version, asked over the port the ISP panel has chosen; the answer arrives
  // later through the ISP engine's receive path.
  void StartToolQuery() override {
    ui::Control ports = d_.m_updataModeDlg.GetDlgItem(kIdIspPortList);
    const int sel = ports.GetCurSel();
    if (sel < 0) return;
    const std::wstring name = ports.GetLBText(sel);
    // The USB entry has no serial port behind it, so there is nothing to ask over.
    if (name.empty() || name == L"USB") return;
    // Skips a three-letter prefix: "COM12" gives 12. A name of three characters or fewer, or one
    // without digits there, gives 0, and OpenSerialPort is then not called.
    d_.m_nPort = name.size() > 3 ? std::wcstol(name.c_str() + 3, nullptr, 10) : 0;
    d_.m_nPortSel = sel;
    d_.m_nZkbQueryPortSel = sel;
    // Closing joins the old session's reader, so none of its bytes can be taken for the answer.
    // OpenSerialPort takes no arguments, which is why port number and baud rate go into the
    // members before it is called.
    d_.CloseSerialPort();
    platform::RealClock().SleepMs(10);
    d_.m_nBaud = 1200;
    d_.m_nBaudSel = 1;
    if (d_.m_nPort > 0) d_.OpenSerialPort();
    // The query state is set and the old version cleared before the request goes out; done after
    // sending, the zero could overwrite an answer that had already arrived.
    d_.m_byToolQuery = 2;
    d_.m_bReceiving = 1;
    d_.m_nToolVersion = 0;
    platform::RealClock().SleepMs(10);
    const IspFrame frame = isp_frames::ShortFrame(isp_frames::kHeader, isp_frames::kCmdToolQuery);
    d_.SerialSendRaw(frame.data(), frame.size());
  }
  McuPtr FindChip(std::uint16_t key) const override { return FindMcuByTypeIndex(d_.m_mcuList, key); }
  void NoteWriterSettingsFromHeader(bool fromHeader) override { writerFromHeader = fromHeader; }

  // MainDlgChooseAndLoad clears this before the load, so a load that reports nothing counts as
  // "not from a header".
  bool writerFromHeader = false;  // of the last load

 private:
  CFlashdeskDlg& d_;
};

std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Printf(const wchar_t* format, unsigned value) {
  // Enough for the formats used here: %u needs at most 10 digits and %08X needs 8.
  wchar_t buf[32];
  std::swprintf(buf, 32, format, value);
  return buf;
}

// The Writer panel's option controls after a load. Settings a header gave stay (shown and locked) until the
// next load, also when the header's chip did not match.
void UpdateWriterPanel(CFlashdeskDlg& d, bool writerFromHeader) {
  CDeviceProgramDlg& p = d.m_deviceProgramDlg;
  auto ctl = [&p](int id) { return p.GetDlgItem(id); };
  // Three cases, and this one wins even when the encrypted or header flag is set too: the options
  // show the stored values and stay editable, and an edit is enabled just when its option is on.
  if (d.m_bZkpFile) {
    ctl(kIdWriterCountCheck).EnableWindow(true);
    ctl(kIdWriterRollCheck).EnableWindow(true);
    ctl(kIdWriterIdCheck).EnableWindow(true);
    ctl(kIdWriterCountCheck).SetCheck(d.write_limit_num_enable ? 1 : 0);
    ctl(kIdWriterRollCheck).SetCheck(d.m_bRollingCodeEnable ? 1 : 0);
    ctl(kIdWriterIdCheck).SetCheck(d.writer_ID_limit_enable ? 1 : 0);
    ctl(kIdWriterKeyCheck).EnableWindow(true);
    ctl(kIdWriterCountEdit).EnableWindow(d.write_limit_num_enable != 0);
    ctl(kIdWriterRollEdit).EnableWindow(d.m_bRollingCodeEnable != 0);
    ctl(kIdWriterIdEdit).EnableWindow(d.writer_ID_limit_enable != 0);
    // Unsigned: the panel reads these edits back as unsigned numbers.
    ctl(kIdWriterCountEdit).SetWindowText(Printf(L"%u", d.write_num_max));
    ctl(kIdWriterRollEdit).SetWindowText(Printf(L"%u", d.m_nRollingCodeStart));
    // Padded to eight hex digits, the edit's length limit: 0x1A2B shows as 00001A2B.
    ctl(kIdWriterIdEdit).SetWindowText(Printf(L"%08X", d.write_id_num));
    ctl(kIdWriterGenerate).EnableWindow(true);
  } else if (!d.m_bEncryptedFile && !writerFromHeader) {
    // A plain file starts with no options. Controls and stored values are cleared together, so
    // nothing from an earlier file remains in the values behind an unchecked box.
    for (int id : {kIdWriterCountCheck, kIdWriterRollCheck, kIdWriterIdCheck, kIdWriterKeyCheck}) {
      ctl(id).EnableWindow(true);
      ctl(id).SetCheck(0);
    }
    for (int id : {kIdWriterCountEdit, kIdWriterRollEdit, kIdWriterIdEdit, kIdWriterKeyEdit}) {
      ctl(id).EnableWindow(false);
      ctl(id).SetWindowText(L"");
    }
    ctl(kIdWriterGenerate).EnableWindow(true);
    d.write_limit_num_enable = 0;
    d.m_bRollingCodeEnable = 0;
    d.writer_ID_limit_enable = 0;
    d.write_num_max = 0;
    d.m_nRollingCodeStart = 0;
    d.m_nWriterIdLength = 0;
    d.m_nKeyLength = 0;
    d.m_bKeyEnable = 0;
  } else {
    // Encrypted file or settings from a header: the values are shown, but all options, their edits
    // and the generate button are locked.
    ctl(kIdWriterCountCheck).SetCheck(d.write_limit_num_enable ? 1 : 0);
    ctl(kIdWriterIdCheck).SetCheck(d.writer_ID_limit_enable ? 1 : 0);
    ctl(kIdWriterRollCheck).SetCheck(d.m_bRollingCodeEnable ? 1 : 0);
    for (int id : {kIdWriterCountCheck, kIdWriterRollCheck, kIdWriterIdCheck, kIdWriterKeyCheck, kIdWriterCountEdit,
                   kIdWriterRollEdit, kIdWriterIdEdit, kIdWriterKeyEdit})
      ctl(id).EnableWindow(false);
    ctl(kIdWriterCountEdit).SetWindowText(Printf(L"%u", d.write_num_max));
    ctl(kIdWriterRollEdit).SetWindowText(Printf(L"%u", d.m_nRollingCodeStart));
    ctl(kIdWriterIdEdit).SetWindowText(Printf(L"%08X", d.write_id_num));
    // Unlike the other three options, the key is shown unchecked and empty whatever m_bKeyEnable
    // holds.
    ctl(kIdWriterKeyCheck).SetCheck(0);
    ctl(kIdWriterKeyEdit).SetWindowText(L"");
    ctl(kIdWriterGenerate).EnableWindow(false);
  }
}

}  // namespace

namespace {

Host& HostOf(CFlashdeskDlg& dlg) {
  // Entries are never removed, so a Host lives until the program ends and must not be used after
  // its dialog is gone. The map has no lock of its own.
  static std::map<CFlashdeskDlg*, std::unique_ptr<Host>> hosts;
  auto& h = hosts[&dlg];
  if (!h) h = std::make_unique<Host>(dlg);
  return *h;
}

}  // namespace

ProgramFileHost& MainDlgProgramFileHost(CFlashdeskDlg& dlg) { return HostOf(dlg); }

ProgramFileHost& CFlashdeskDlg::ProgramFiles() { return HostOf(*this); }

bool MainDlgLoadProgramFile(CFlashdeskDlg& dlg, const std::wstring& path) {
  // Loads without touching title, path box or kind flags; MainDlgChooseAndLoad sets those before
  // it gets here.
  return LoadProgramFile(MainDlgProgramFileHost(dlg), platform::WideToUtf8(path));
}

bool MainDlgReloadProgramFile(CFlashdeskDlg& dlg) { return ReloadProgramFile(MainDlgProgramFileHost(dlg)); }

// Goes through the free function because inside the class the plain name ReloadProgramFile finds
// this member, not the loader's function.
bool CFlashdeskDlg::ReloadProgramFile() { return MainDlgReloadProgramFile(*this); }

bool MainDlgChooseAndLoad(CFlashdeskDlg& dlg, const std::wstring& path) {
  const std::wstring name = FileNameOf(path);
  // The dot is searched in the name alone, so one in a folder name cuts nothing:
  // "/v1.2/main.a.hex" gives "main.a", and "/v1.2/main" gives "main".
  const std::size_t dot = name.rfind(L'.');
  dlg.m_strFileTitle = dot == std::wstring::npos ? name : name.substr(0, dot);
  SetWriterParamTitle(dlg.m_strFileTitle);
  dlg.m_strFilePath = path;
  dlg.SetDlgItemText(kIdFilePath, path);
  // Must come before the log lines and the panel update, which read the kind flags.
  NoteChosenFileKind(platform::WideToUtf8(path), dlg);
  Host& host = HostOf(dlg);
  if (dlg.m_bZkbFile) host.Log(L"--> " + LoadCString(kTextLoadZkb), false);
  if (dlg.m_bZkpFile) host.Log(L"--> " + LoadCString(kTextLoadZkp), false);
  host.writerFromHeader = false;
  const bool ok = dlg.LoadProgramFile(path);
  // Runs after a failed load too, so the panel matches the flags and settings as the load left
  // them.
  UpdateWriterPanel(dlg, host.writerFromHeader);
  return ok;
}

void MainDlgOpenProgramFile(CFlashdeskDlg& dlg) {
  platform::FileDialogRequest r;
  r.save = false;
  r.initialDir = g_lastFolder;
  r.filter = LoadCString(kTextOpenFilter);
  r.flags = platform::OFN_FILEMUSTEXIST | platform::OFN_HIDEREADONLY;
  const std::optional<std::wstring> path = platform::FileDialog(r);
  // A cancelled dialog leaves the earlier file, its texts and the Writer panel as they were.
  if (!path) return;
  MainDlgChooseAndLoad(dlg, *path);
}

void MainDlgSaveImage(CFlashdeskDlg& dlg) { SaveFlashImageInteractive(dlg.m_bZkbFile != 0); }

bool MainDlgFileToolTip(CFlashdeskDlg& dlg, int id, std::wstring& text) {
  // False tells the caller that no text was set for this control. For the path box the tip is
  // built from the text on display, not from m_strFilePath.
  if (id != kIdFilePath) return false;
  return FormatFileToolTip(platform::WideToUtf8(dlg.GetDlgItemText(kIdFilePath)), text);
}
