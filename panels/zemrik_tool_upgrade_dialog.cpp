/*
 * Finds and installs programmer firmware over a COM port or USB. A check downloads a manifest into
 * a work folder, keeps the release in m_release and can enable Update. Update, or a local .bin
 * file, then fixes the choice in members and starts a worker thread that runs RunFirmwareUpdate.
 * The worker reports to the window through posted calls, and its end message joins it and frees
 * the controls. While m_bUpdating is set, no second worker starts and the dialog refuses to close.
 */
#include "panels/zemrik_tool_upgrade_dialog.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "device/common_helpers.h"
#include "device/ftp_download.h"
#include "device/version_number.h"
#include "engine/online_program.h"
#include "panels/panel_host.h"
#include "platform/lang.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

using namespace fw_update;

// Set once the controls are ready and taken back by the destructor, so it is null while no dialog
// is up.
CZemrikToolUpgradeDialog* g_pUpgradeDlg = nullptr;

namespace {

constexpr int kIdPort = 1000, kIdProgress = 1011, kIdCheck = 1015, kIdUpdate = 1075, kIdStatus = 1076;
constexpr int kIdLatest = 1077, kIdCurrent = 1078, kIdSerial = 1080, kIdLocalUpdate = 1083, kIdRefresh = 1084;
constexpr int kIconRefresh = 199;
constexpr wchar_t kUsbEntry[] = L"USB";
constexpr int kUsbData = -1;

// Replaces the first %s as plain text, so percent signs in the detail stay as they are; a format
// without %s comes back unchanged and the detail is dropped.
std::wstring TextWith(unsigned id, const std::string& detail) {
  std::wstring format = LoadCString(id);
  const auto at = format.find(L"%s");
  if (at != std::wstring::npos) format.replace(at, 2, platform::Utf8ToWide(detail));
  return format;
}

}  // namespace

bool MainWindowUpgradeHost::MainListsPorts() { return MainHost().SerialLink().m_nPortCount > 0; }
bool MainWindowUpgradeHost::MainPortOpen() { return MainHost().SerialLink().m_bPortOpen != 0; }
void MainWindowUpgradeHost::CloseMainPort() {
  MainHost().CloseSerialPort();
  MainHost().SerialLink().m_bPortOpen = 0;
}
void MainWindowUpgradeHost::StartToolQuery(int port) { MainHost().StartUpgradeToolQuery(port); }
void MainWindowUpgradeHost::ClearToolQuery() {
  // The dialog's destructor also comes through here, possibly when no host is set any more.
  if (g_pPanelHost) MainHost().SerialLink().m_byToolQuery = 0;
}

// The worker's reports, posted to the dialog (dropped if the dialog were gone).
class CZemrikToolUpgradeDialog::WorkerView : public FirmwareUpdateView {
 public:
  explicit WorkerView(CZemrikToolUpgradeDialog& dlg) : dlg_(dlg) {}
  void Begin() override {}  // the dialog entered its busy state before the worker started
  void End() override { dlg_.PostMessage(WM_FWUPDATE_END); }
  void SetStatus(unsigned id) override {
    // Loaded on the worker, after SetWorkerUiLanguage has run on that thread, and copied into the
    // closure. The closures capture the dialog, not this view, because the view dies when
    // UpdateThreadProc returns and a posted call may run later.
    std::wstring text = LoadCString(id);
    dlg_.Post([d = &dlg_, text] { d->SetDlgItemText(kIdStatus, text); });
  }
  void SetProgress(int p) override {
    dlg_.Post([d = &dlg_, p] { d->GetDlgItem(kIdProgress).SetPos(p); });
  }
  void Message(const std::wstring& text) override {
    dlg_.Post([d = &dlg_, text] { d->Box(text, platform::MB_OK); });
  }
  void ClearToolQuery() override {
    dlg_.Post([d = &dlg_] { d->host_.ClearToolQuery(); });
  }
  platform::Clock& Clock() override { return dlg_.clock_ ? *dlg_.clock_ : platform::RealClock(); }

 private:
  CZemrikToolUpgradeDialog& dlg_;
};

CZemrikToolUpgradeDialog::CZemrikToolUpgradeDialog(ui::Window* parent, UpgradeDialogHost& host)
    : ui::Dialog(103, parent), host_(host) {
  MapCommand(kIdCheck, &CZemrikToolUpgradeDialog::OnBnClickedCheck);
  MapCommand(kIdUpdate, &CZemrikToolUpgradeDialog::OnBnClickedUpdate);
  MapCommand(kIdLocalUpdate, &CZemrikToolUpgradeDialog::OnBnClickedLocalUpdate);
  MapCommand(kIdRefresh, &CZemrikToolUpgradeDialog::OnBnClickedRefreshPorts);
  MapNotify(kIdPort, ui::CBN_DROPDOWN, &CZemrikToolUpgradeDialog::OnBnClickedRefreshPorts);
  MapNotify(kIdPort, ui::CBN_SELCHANGE, &CZemrikToolUpgradeDialog::OnCbnSelchangePort);
  MapMessage(WM_FWUPDATE_BEGIN, &CZemrikToolUpgradeDialog::OnUpdateBegin);
  MapMessage(WM_FWUPDATE_END, &CZemrikToolUpgradeDialog::OnUpdateEnd);
}

CZemrikToolUpgradeDialog::~CZemrikToolUpgradeDialog() {
  // The worker uses this object through WorkerView, so it must end before the members go;
  // destroying a joinable std::thread would also terminate the program.
  if (worker_.joinable()) worker_.join();
  host_.ClearToolQuery();
  if (g_pUpgradeDlg == this) g_pUpgradeDlg = nullptr;
}

void CZemrikToolUpgradeDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Control(dx, kIdPort, m_comboPort);
  ui::DDX_Control(dx, kIdProgress, m_progress);
}

bool CZemrikToolUpgradeDialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  GetDlgItem(kIdRefresh).SetIcon(kIconRefresh);
  m_progress.SetRange(0, 100);
  RefreshPortList();
  GetDlgItem(kIdUpdate).EnableWindow(false);
  g_pUpgradeDlg = this;
  return true;
}

// Rebuilds the list and keeps the selection by text, since indexes move when ports come and go. If
// the remembered entry has gone, entry 0 is taken; "USB" is always added, so entry 0 exists.
void CZemrikToolUpgradeDialog::RefreshPortList() {
  const int sel = m_comboPort.GetCurSel();
  const std::wstring remembered = sel >= 0 ? m_comboPort.GetLBText(sel) : std::wstring();
  m_comboPort.ResetContent();
  // Up to three digits keep std::stoi in range: "COM12" gives 12, "COM1234" is left out.
  static const std::regex kComName("^COM(\\d{1,3})$");
  // Pairs compare by name first, so a sorted list puts COM10 before COM2. The number travels with
  // its name into the item data, because the index does not give it.
  std::vector<std::pair<std::string, int>> ports;
  for (const std::string& name : ListSerialPorts()) {
    std::smatch m;
    if (std::regex_match(name, m, kComName)) ports.push_back({name, std::stoi(m[1].str())});
  }
  // The English list is sorted by text; the Chinese one keeps the catalogue's order.
  if (platform::GetThreadUILanguage() == platform::kLangEnglish) std::sort(ports.begin(), ports.end());
  for (const auto& [name, number] : ports) {
    const int i = m_comboPort.AddString(platform::Utf8ToWide(name));
    m_comboPort.SetItemData(i, number);
  }
  m_comboPort.SetItemData(m_comboPort.AddString(kUsbEntry), kUsbData);
  int chosen = 0;
  for (int i = 0; i < m_comboPort.GetCount(); ++i) {
    if (!remembered.empty() && m_comboPort.GetLBText(i) == remembered) chosen = i;
  }
  m_comboPort.SetCurSel(chosen);
}

void CZemrikToolUpgradeDialog::OnBnClickedRefreshPorts() { RefreshPortList(); }

void CZemrikToolUpgradeDialog::OnCbnSelchangePort() {
  // What a check found belongs to the port it was made on, so a new choice needs a new check
  // before Update.
  GetDlgItem(kIdUpdate).EnableWindow(false);
  GetDlgItem(kIdCheck).EnableWindow(true);
}

bool CZemrikToolUpgradeDialog::SelectedPort(std::wstring& text, int& port) {
  const int sel = m_comboPort.GetCurSel();
  if (sel < 0) return false;
  text = m_comboPort.GetLBText(sel);
  port = text == kUsbEntry ? kUsbData : int(m_comboPort.GetItemData(sel));
  return true;
}

void CZemrikToolUpgradeDialog::Box(const std::wstring& text, unsigned flags) {
  platform::MessageBox(text, LoadCString(kTextTip), flags);
}

void CZemrikToolUpgradeDialog::CloseMainPortIfOpen() {
  if (host_.MainPortOpen()) host_.CloseMainPort();
}

void CZemrikToolUpgradeDialog::OnBnClickedCheck() {
  // Emptied first, so that a failed check leaves no release of an earlier one behind.
  m_release = FirmwareRelease{};
  std::wstring text;
  int port = 0;
  if (!SelectedPort(text, port)) {
    Box(LoadCString(kTextSelectPort), platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  if (text == kUsbEntry) {
    CheckOverUsb();
    return;
  }
  m_nPortNumber = port;
  // The main window's query is started only when the bootloader probe fails.
  if (!ProbeBootloader(m_nPortNumber)) host_.StartToolQuery(m_nPortNumber);
  WorkFolder work;
  const std::string manifest = work.File(kManifestFile);
  if (!work.ok() || !DownloadFileFromServer(kComManifest, manifest, nullptr) || !std::filesystem::exists(manifest)) {
    Box(LoadCString(kTextFwCheckFailed), platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  // Read into a local first, so m_release receives only a manifest that was read successfully.
  // Unlike the USB road, this one offers the update without comparing versions.
  FirmwareRelease release;
  if (!ReadFirmwareManifest(manifest, release)) {
    Box(LoadCString(kTextFwCheckFailed), platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  m_release = release;
  SetDlgItemText(kIdLatest, ShownReleaseVersion(release.ver, true));
  GetDlgItem(kIdUpdate).EnableWindow(true);
}

void CZemrikToolUpgradeDialog::CheckOverUsb() {
  for (int id : {kIdCurrent, kIdSerial, kIdLatest, kIdStatus}) SetDlgItemText(id, L"");
  try {
    const UsbIdentity id = QueryProgrammerOverUsb();
    if (!id.found) {
      Box(LoadCString(kTextFwToolNotFound), platform::MB_OK | platform::MB_ICONEXCLAMATION);
      return;
    }
    if (!id.opened) {
      Box(LoadCString(kTextFwCannotOpen), platform::MB_OK | platform::MB_ICONEXCLAMATION);
      return;
    }
    SetDlgItemText(kIdSerial, id.serialShown);
    SetDlgItemText(kIdCurrent, id.versionShown);
    const auto path = UsbManifestPath(id.verType, id.vendorText);
    DebugPrintf("fw ver: %s\n", FormatVersionNumber(id.device).c_str());
    DebugPrintf("ver_type: 0x%02X, custom vendor: %s\n", unsigned(id.verType), id.vendorText.c_str());
    DebugPrintf("%s\n", path ? path->c_str() : "(vendor text refused)");
    WorkFolder work;
    const std::string manifest = work.File(kManifestFile);
    // The order matters: path is empty when the vendor text is refused and must be tested before
    // it is dereferenced.
    if (!path || !work.ok() || !DownloadFileFromServer(*path, manifest, nullptr) ||
        !std::filesystem::exists(manifest)) {
      Box(LoadCString(kTextFwCheckFailed), platform::MB_OK | platform::MB_ICONEXCLAMATION);
      return;
    }
    FirmwareRelease release;
    if (!ReadFirmwareManifest(manifest, release)) {
      Box(LoadCString(kTextFwCheckFailed), platform::MB_OK | platform::MB_ICONEXCLAMATION);
      return;
    }
    m_release = release;
    const VersionNumber latest = ParseVersionNumber(platform::WideToUtf8(release.ver));
    SetDlgItemText(kIdLatest, ShownReleaseVersion(release.ver, false));
    // Only a strictly lower device version enables Update; an equal one is reported as up to date.
    // A version that does not parse ends in the catch below.
    if (IsVersionLower(id.device, latest)) {
      GetDlgItem(kIdUpdate).EnableWindow(true);
    } else {
      SetDlgItemText(kIdStatus, LoadCString(kTextFwUpToDate));
    }
  } catch (const std::exception& e) {
    Box(TextWith(kTextErrorDetail, e.what()), platform::MB_OK | platform::MB_ICONERROR);
  }
}

void CZemrikToolUpgradeDialog::OnBnClickedUpdate() {
  // The worker gets this path in its job, so one left from an earlier local update has to go
  // before an online one.
  m_strLocalImage.clear();
  std::wstring text;
  int port = 0;
  if (!SelectedPort(text, port)) {
    Box(LoadCString(kTextSelectPort), platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  m_strPortText = text;
  if (text != kUsbEntry) {
    m_nPortNumber = port;
    CloseMainPortIfOpen();
    platform::RealClock().SleepMs(10);
  } else {
    // Asked here, before the worker starts, so that the worker never waits for the window.
    try {
      if (IsFirmwareStoreVersion(ParseVersionNumber(platform::WideToUtf8(m_release.ver)))) {
        const int answer = platform::MessageBox(LoadCString(kTextFwConfirmStoreVersion), LoadCString(kTextConfirm),
                                                platform::MB_YESNO | platform::MB_ICONQUESTION);
        if (answer != platform::IDYES) return;
      }
    } catch (const std::exception&) {
      // A version that does not parse ends the update on the worker, with its message.
    }
  }
  StartWorker();
}

// Needs no earlier check: the chosen file goes into the job together with m_release as it stands.
// If the file dialog is cancelled, nothing starts and m_strLocalImage stays empty.
void CZemrikToolUpgradeDialog::OnBnClickedLocalUpdate() {
  m_strLocalImage.clear();
  std::wstring text;
  int port = 0;
  if (!SelectedPort(text, port)) {
    Box(LoadCString(kTextSelectPort), platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  platform::FileDialogRequest request;
  request.filter = L"*.bin|*.bin||";
  request.defaultExt = L"bin";
  request.flags = platform::OFN_HIDEREADONLY;
  const auto path = platform::FileDialog(request);
  if (!path) return;
  m_strLocalImage = platform::WideToUtf8(*path);
  m_strPortText = text;
  if (text != kUsbEntry) {
    m_nPortNumber = port;
    CloseMainPortIfOpen();  // the bootloader port must be free, as for Update
  }
  StartWorker();
}

void CZemrikToolUpgradeDialog::StartWorker() {
  // The flag is raised by the direct call to OnUpdateBegin on the UI thread, before the worker
  // exists, so a second start finds it set. A finished thread has to be joined before the
  // assignment, because assigning to a joinable std::thread terminates the program.
  if (m_bUpdating) return;
  OnUpdateBegin(0, 0);
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread(&CZemrikToolUpgradeDialog::UpdateThreadProc, this);
}

void CZemrikToolUpgradeDialog::UpdateThreadProc() {
  SetWorkerUiLanguage();
  // The job copies the members the handlers set. Those handlers' controls are disabled while the
  // worker runs, so the values do not change under it.
  FirmwareUpdateJob job;
  job.usb = m_strPortText == kUsbEntry;
  job.portNumber = m_nPortNumber;
  job.localImage = m_strLocalImage;
  job.release = m_release;
  WorkerView view(*this);
  RunFirmwareUpdate(job, view);
}

std::intptr_t CZemrikToolUpgradeDialog::OnUpdateBegin(std::uintptr_t, std::intptr_t) {
  m_bUpdating = 1;
  for (int id : {kIdCheck, kIdUpdate, kIdLocalUpdate, kIdPort, kIdRefresh}) GetDlgItem(id).EnableWindow(false);
  m_progress.SetPos(0);
  return 0;
}

std::intptr_t CZemrikToolUpgradeDialog::OnUpdateEnd(std::uintptr_t, std::intptr_t) {
  for (int id : {kIdCheck, kIdLocalUpdate, kIdPort, kIdRefresh}) GetDlgItem(id).EnableWindow(true);
  // Update stays off after a run, failed or not; a new check has to enable it again.
  GetDlgItem(kIdUpdate).EnableWindow(false);
  if (worker_.joinable()) worker_.join();  // it posted this as its last act
  m_bUpdating = 0;
  return 0;
}

// Only the current-version and serial-number texts can be written this way; other ids are ignored.
void CZemrikToolUpgradeDialog::ShowToolQueryText(int staticId, const std::wstring& text) {
  if (staticId == kIdCurrent || staticId == kIdSerial) SetDlgItemText(staticId, text);
}

void CZemrikToolUpgradeDialog::OnCancel() {
  if (m_bUpdating) return;  // the dialog outlives its worker
  if (host_.MainListsPorts()) CloseMainPortIfOpen();
  EndDialog(platform::IDCANCEL);
}

// Closing the window takes the same way, so the refusal during an update holds for it too.
void CZemrikToolUpgradeDialog::OnClose() { OnCancel(); }
