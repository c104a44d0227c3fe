/*
 * Ties the Writer panel's controls to the WriterSettings in the main window and to the one
 * WriterDownload the panel owns. Ticking or editing an option stores its values at once, so the
 * download reads the settings and not the controls. A download passes the file check, the reload
 * and CheckWriterDownload before its inputs are built and started. Reports from the reply thread
 * are posted to the UI thread, where the main window is looked up again because it may have gone
 * in the meantime.
 */
#include "panels/device_program_dlg.h"

#include <cstdio>

#include "device/common_helpers.h"
#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/encrypted_file.h"
#include "engine/flash_image.h"
#include "engine/mcu.h"
#include "engine/program_file_loader.h"
#include "engine/writer_panel_rules.h"
#include "panels/panel_host.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// The control numbers have to match those of template 164: the handler maps, the data exchange and
// GetDlgItem all find the controls by them.
constexpr int kIdDownload = 1018, kIdCancel = 1016, kIdGenerate = 1089;
constexpr int kIdMaxTimesCheck = 1046, kIdMaxTimesEdit = 1047;
constexpr int kIdUserCodeCheck = 1048, kIdUserCodeEdit = 1049;
constexpr int kIdWriterIdCheck = 1085, kIdWriterIdEdit = 1088;
constexpr int kIdKeyCheck = 1086, kIdKeyEdit = 1087;
constexpr int kIdTitle = 1058, kIdChipName = 1057, kIdNoRole = 1034;
constexpr int kIconDownload = 175, kIconCancel = 144;
constexpr ui::Color kTitleTextColor = ui::RGB(255, 255, 0);

// The main window, while it exists.
PanelHost* Host() { return g_pPanelHost; }

// The format must hold a single unsigned conversion. swprintf counts characters, not bytes, and
// returns a negative number when the result does not fit, in which case the unformatted text is
// returned.
std::wstring FormatU(const std::wstring& format, unsigned value) {
  wchar_t buf[256];
  const int n = std::swprintf(buf, sizeof buf / sizeof buf[0], format.c_str(), value);
  return n < 0 ? format : std::wstring(buf, static_cast<std::size_t>(n));
}

}  // namespace

// WriterDownloadView is a private base, so the conversion to it has to be made inside the class.
// The download reports back to this panel through that reference.
CDeviceProgramDlg::CDeviceProgramDlg()
    : ui::Page(164), m_download(std::make_unique<WriterDownload>(static_cast<WriterDownloadView&>(*this))) {
  MapCommand(kIdDownload, &CDeviceProgramDlg::OnBnClickedDownload);
  MapCommand(kIdCancel, &CDeviceProgramDlg::OnBnClickedCancel);
  MapCommand(kIdMaxTimesCheck, &CDeviceProgramDlg::OnBnClickedMaxTimes);
  MapNotify(kIdMaxTimesEdit, ui::EN_CHANGE, &CDeviceProgramDlg::OnEnChangeMaxTimes);
  MapCommand(kIdUserCodeCheck, &CDeviceProgramDlg::OnBnClickedUserCode);
  MapNotify(kIdUserCodeEdit, ui::EN_CHANGE, &CDeviceProgramDlg::OnEnChangeUserCode);
  MapCommand(kIdKeyCheck, &CDeviceProgramDlg::OnBnClickedKey);
  MapNotify(kIdKeyEdit, ui::EN_CHANGE, &CDeviceProgramDlg::OnEnChangeKey);
  MapCommand(kIdWriterIdCheck, &CDeviceProgramDlg::OnBnClickedWriterId);
  MapNotify(kIdWriterIdEdit, ui::EN_CHANGE, &CDeviceProgramDlg::OnEnChangeWriterId);
  MapCommand(kIdGenerate, &CDeviceProgramDlg::OnBnClickedGenerate);
  MapCommand(kIdChipName, &CDeviceProgramDlg::EmptyHandler);
  MapNotify(kIdNoRole, 1, &CDeviceProgramDlg::EmptyHandler);
}

// The reply thread ends before the window it posts to.
CDeviceProgramDlg::~CDeviceProgramDlg() { m_download.reset(); }

// The controls are bound on each exchange and before the setup below, which already works through
// the bound members.
void CDeviceProgramDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdDownload, m_btnDownload);
  ui::DDX_Control(dx, kIdCancel, m_btnCancel);
  ui::DDX_Control(dx, kIdMaxTimesCheck, m_checkMaxTimes);
  ui::DDX_Control(dx, kIdMaxTimesEdit, m_editMaxTimes);
  ui::DDX_Control(dx, kIdUserCodeCheck, m_checkUserCode);
  ui::DDX_Control(dx, kIdUserCodeEdit, m_editUserCode);
  ui::DDX_Control(dx, kIdKeyCheck, m_checkKey);
  ui::DDX_Control(dx, kIdKeyEdit, m_editKey);
  ui::DDX_Control(dx, kIdWriterIdCheck, m_checkWriterId);
  ui::DDX_Control(dx, kIdWriterIdEdit, m_editWriterId);
  ui::DDX_Control(dx, kIdGenerate, m_btnGenerate);
  ui::DDX_Text(dx, kIdMaxTimesEdit, m_strMaxTimes);
  // Later exchanges stop here; otherwise they would undo ticks, entered texts and the writer-ID
  // settings the user has changed since.
  if (m_setUp) return;
  m_setUp = true;
  m_btnDownload.SetIcon(kIconDownload);
  m_btnCancel.SetIcon(kIconCancel);
  ShowIdle();
  // Without a main window the image counts as not encrypted. For an encrypted one the count limit
  // is closed to the user, and OnBnClickedMaxTimes returns early as well.
  const bool encrypted = Host() && Host()->ImageMembers().m_bEncryptedFile;
  m_checkMaxTimes.EnableWindow(!encrypted);
  if (encrypted) m_editMaxTimes.SetWindowText(L"");
  for (ui::Control* c : {&m_checkMaxTimes, &m_checkKey, &m_checkWriterId}) c->SetCheck(0);
  // These edits start disabled to match their unticked boxes; ticking a box enables its edit.
  for (ui::Control* e : {&m_editMaxTimes, &m_editKey, &m_editWriterId}) e->EnableWindow(false);
  // Eight typed digits reach at most 99999999, well within the 32 bits ParseMaxTimes accepts.
  m_editMaxTimes.SetLimitText(8);
  m_editKey.SetLimitText(16);
  m_editWriterId.SetLimitText(8);
  if (g_pTitleFont) GetDlgItem(kIdTitle).SetFont(*g_pTitleFont);
  if (g_pSubtitleFont) GetDlgItem(kIdChipName).SetFont(*g_pSubtitleFont);
  // The writer-ID box starts unticked, so the settings behind it go back to zero together with it.
  if (Host()) {
    WriterSettings& s = Host()->Writer();
    s.writer_ID_limit_enable = 0;
    s.write_id_num = 0;
    s.m_nWriterIdLength = 0;
  }
}

bool CDeviceProgramDlg::OnInitDialog() {
  ui::Page::OnInitDialog();
  // Comes after the base initialization, since the colours are set on a control that must already
  // exist.
  OnCtlColor();
  return true;
}

bool CDeviceProgramDlg::PreTranslateKey(const ui::KeyEvent& key) { return key.key == ui::VK_RETURN; }

void CDeviceProgramDlg::OnCtlColor() {
  // The title's own background is transparent: the panel's brush shows through.
  GetDlgItem(kIdTitle).SetTextColor(kTitleTextColor);
  GetDlgItem(kIdTitle).SetBkColor(m_brPanel);
}

// Used at setup, on Cancel and when the download ends. It touches controls, so the reply thread
// reaches it through a posted call.
void CDeviceProgramDlg::ShowIdle() {
  m_btnDownload.EnableWindow(true);
  m_btnCancel.EnableWindow(false);
}

void CDeviceProgramDlg::ShowWarning(unsigned textId, unsigned flags) {
  platform::MessageBox(LoadCString(textId), LoadCString(kTextTip), platform::MB_OK | flags);
}

bool CDeviceProgramDlg::ParseWriterId(const std::string& eight, std::uint32_t& value) {
  return ParseWriterIdText(eight, value);
}

void CDeviceProgramDlg::NoteMode(bool ispMode) { m_download->SetIspMode(ispMode); }

// --- Download and Cancel -------------------------------------------------------------------------------------

void CDeviceProgramDlg::OnBnClickedDownload() {
  if (!Host()) return;
  ProgramFileHost& files = Host()->ProgramFiles();
  const std::wstring path = files.FilePath();
  // The path can also be the program's own "no file" text; it counts as empty, so that it is not
  // handed to the loader as a file name.
  if (path.empty() || path == LoadCString(kTextNoFile)) {
    ShowWarning(kTextSelectFile, platform::MB_OK);
    return;
  }
  // A production project file is sent as loaded; any other file is loaded again, and a failed load stops the
  // download (the loader has told why), so that the Writer never gets a stale image.
  if (!EndsWithNoCase(path, L".zkp") && !Host()->ReloadProgramFile()) return;
  WriterSettings& s = files.Writer();
  // The settings are checked after the reload, so a refused download has still refreshed the image
  // from disk.
  if (const auto refusal = CheckWriterDownload(s, g_writerConnected != 0)) {
    ShowWarning(refusal->textId, refusal->flags);
    return;
  }

  // The shared state and counters are reset before Start, so the new download does not begin with
  // the packet numbers of the previous one.
  g_writerDownloadState = WRITER_START_SENT;
  g_writerPacketIndex = 0;
  g_writerPacketCount = 0;
  // The search runs ahead of Start, which is handed the device g_hidDevice holds at that moment.
  Host()->FindHidProgrammer();
  FlashImageMembers& image = files.ImageMembers();
  const std::uint16_t key = files.TypeIndex();
  WriterDownloadInputs in = MakeWriterDownloadInputs(key, image.m_MaxFileLength, image.m_bEncryptedFile != 0, s);
  // The mask keeps bits 8 to 11 of the chip key: 0x1234 gives 0x0200. For this one family the
  // program length is set to the length of the loaded file.
  if ((key & 0x0F00) == MCU_TYPE_PZ4XXX) image.m_nProgramLength = g_fileLength;
  // The inputs are moved into the download, so they must not be read after this call.
  const WriterDownload::StartResult r = m_download->Start(std::move(in), g_hidDevice.Get());
  // A failed start leaves the buttons as they were, with Download still enabled for another try.
  if (!r.ok) {
    files.Log(FormatU(LoadCString(kTextInitFailedLog), static_cast<unsigned>(r.errorCode)), true);
    files.ShowProgramBox(LoadCString(kTextInitFailedBox), platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  // Even if the download ends at once, the buttons end up right: DownloadEnded posts its ShowIdle,
  // which cannot run until this handler has returned.
  m_btnDownload.EnableWindow(false);
  m_btnCancel.EnableWindow(true);
}

void CDeviceProgramDlg::OnBnClickedCancel() {
  // The buttons change without waiting for the download to wind down. If DownloadEnded posts
  // ShowIdle afterwards, it merely sets the same states again.
  ShowIdle();
  m_download->Cancel();
}

// --- the reply thread's view ---------------------------------------------------------------------------------

void CDeviceProgramDlg::Log(const std::string& line, bool red) {
  // The line is captured by value, because the caller's string may be gone when the posted work
  // runs.
  Post([this, line, red] {
    if (Host()) Host()->ProgramFiles().Log(platform::Utf8ToWide(line), red);
  });
}

void CDeviceProgramDlg::ClearLog() {
  Post([this] {
    if (Host()) Host()->ClearLog();
  });
}

void CDeviceProgramDlg::SetProgressRange(int max) {
  // Range, position and step are set in one posted block, so the bar is not drawn with a new range
  // and the position of an earlier download.
  Post([this, max] {
    if (!Host()) return;
    ui::ProgressBar& bar = Host()->Progress();
    bar.SetRange(0, max);
    bar.SetPos(0);
    bar.SetStep(1);
  });
}

void CDeviceProgramDlg::SetProgressPos(int pos) {
  Post([this, pos] {
    if (Host()) Host()->Progress().SetPos(pos);
  });
}

void CDeviceProgramDlg::DownloadEnded() {
  Post([this] { ShowIdle(); });
}

// --- options -------------------------------------------------------------------------------------------------

void CDeviceProgramDlg::OnBnClickedMaxTimes() {
  if (!Host() || Host()->ImageMembers().m_bEncryptedFile) return;
  WriterSettings& s = Host()->Writer();
  if (m_checkMaxTimes.GetCheck()) {
    m_editMaxTimes.EnableWindow(true);
    s.write_limit_num_enable = 1;
    // Unticking may leave text in the edit, so ticking again takes up what is still there: a
    // remaining "50" becomes the limit without being retyped.
    s.write_num_max = ParseMaxTimes(m_editMaxTimes.GetWindowText());
  } else {
    m_editMaxTimes.EnableWindow(false);
    m_editMaxTimes.ReplaceSel(L"");  // the clear command: removes only selected text
    s.write_limit_num_enable = 0;
    // The zero is stored last: if removing text raises a change notification, OnEnChangeMaxTimes
    // writes the remaining number into the same field.
    s.write_num_max = 0;
  }
}

void CDeviceProgramDlg::OnEnChangeMaxTimes() {
  // An empty or invalid text stores 0, which CheckWriterDownload refuses while the limit is on.
  if (Host()) Host()->Writer().write_num_max = ParseMaxTimes(m_editMaxTimes.GetWindowText());
}

void CDeviceProgramDlg::OnBnClickedUserCode() {
  if (!Host()) return;
  WriterSettings& s = Host()->Writer();
  if (m_checkUserCode.GetCheck()) {
    m_editUserCode.EnableWindow(true);
    s.m_bRollingCodeEnable = 1;
    // A number out of range is passed over without a message here and the stored start stays.
    // After an untick that is 0, which CheckWriterDownload refuses.
    if (const auto v = ParseRollingCodeStart(m_editUserCode.GetWindowText())) s.m_nRollingCodeStart = *v;
  } else {
    m_editUserCode.EnableWindow(false);
    m_editUserCode.ReplaceSel(L"");
    s.m_bRollingCodeEnable = 0;
    s.m_nRollingCodeStart = 0;
  }
}

void CDeviceProgramDlg::OnEnChangeUserCode() {
  if (!Host()) return;
  WriterSettings& s = Host()->Writer();
  // Runs on each change, so the stored start is the last acceptable one. With 429496729 stored,
  // typing a further 6 gives 4294967296, above the limit of 4293967295, and the edit goes back to
  // 429496729.
  if (const auto v = ParseRollingCodeStart(m_editUserCode.GetWindowText())) {
    s.m_nRollingCodeStart = *v;
    return;
  }
  // Out of range: the previous start goes back (its own change notification accepts it).
  m_editUserCode.SetWindowText(FormatU(L"%u", s.m_nRollingCodeStart));
  platform::MessageBox(FormatU(LoadCString(kTextOutOfRange), kRollingCodeStartMax), LoadCString(kTextError),
                       platform::MB_OK | platform::MB_ICONERROR);
  // Focus returns once the message box has closed, and the whole number is selected so that the
  // next key typed replaces it.
  m_editUserCode.SetFocus();
  m_editUserCode.SetSel(0, static_cast<int>(m_editUserCode.GetWindowText().size()));
}

void CDeviceProgramDlg::OnBnClickedKey() {
  if (!Host()) return;
  WriterSettings& s = Host()->Writer();
  if (m_checkKey.GetCheck()) {
    m_editKey.EnableWindow(true);
    s.m_bKeyEnable = 1;
    // The main window keeps the text as entered even when TakeKeyText rejects it; m_nKeyLength
    // tells whether it makes a full key.
    Host()->WriterKeyText() = m_editKey.GetWindowText();
    TakeKeyText(Host()->WriterKeyText(), s);
  } else {
    m_editKey.EnableWindow(false);
    m_editKey.ReplaceSel(L"");
    s.m_bKeyEnable = 0;
    Host()->WriterKeyText().clear();
    s.m_key.fill(0);
  }
}

void CDeviceProgramDlg::OnEnChangeKey() {
  if (!Host()) return;
  Host()->WriterKeyText() = m_editKey.GetWindowText();
  TakeKeyText(Host()->WriterKeyText(), Host()->Writer());
}

void CDeviceProgramDlg::OnBnClickedWriterId() {
  if (!Host()) return;
  WriterSettings& s = Host()->Writer();
  if (m_checkWriterId.GetCheck()) {
    m_editWriterId.EnableWindow(true);
    s.writer_ID_limit_enable = 1;
    // An ID of fewer than eight digits is accepted while typing and is refused only when the
    // download starts.
    TakeWriterIdText(m_editWriterId.GetWindowText(), s, Host()->WriterIdText());
  } else {
    m_editWriterId.EnableWindow(false);
    m_editWriterId.ReplaceSel(L"");
    s.writer_ID_limit_enable = 0;
    s.write_id_num = 0;
  }
}

void CDeviceProgramDlg::OnEnChangeWriterId() {
  if (!Host()) return;
  TakeWriterIdText(m_editWriterId.GetWindowText(), Host()->Writer(), Host()->WriterIdText());
}

// --- Generate ------------------------------------------------------------------------------------------------

void CDeviceProgramDlg::OnBnClickedGenerate() {
  // The tick alone picks the kind of file: a ticked key box writes kZkb, an unticked one kZkp. The
  // length of the key is not looked at here.
  if (m_checkKey.GetCheck()) {
    WriteEncryptedProgramFile();
  } else {
    WriteProductionProjectFile();
  }
}

void CDeviceProgramDlg::WriteEncryptedProgramFile() {
  if (Host()) WriteProgramFile(Host()->ProgramFiles(), ProgramFileKind::kZkb);
}

void CDeviceProgramDlg::WriteProductionProjectFile() {
  if (Host()) WriteProgramFile(Host()->ProgramFiles(), ProgramFileKind::kZkp);
}
