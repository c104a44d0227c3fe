// The main dialog's side of the UART ISP engine: the engine's host over CFlashdeskDlg, the owner of the
// dialog's serial port, and the dialog's ISP handlers, which forward to the engine.
#include "app/flashdesk_dlg_isp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/flashdesk_dlg.h"
#include "panels/zemrik_tool_upgrade_dialog.h"
#include "app/operation_log.h"
#include "device/serial_port.h"
#include "engine/flash_image.h"
#include "panels/touch_link.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// Timers of the serial assistant that port failures stop.
constexpr unsigned kTimerTimedSend = 11;
constexpr unsigned kTimerPacketGap = 12;

// The red line that goes with the open-failure box: the port, its device and the system's reason, so that a
// missing adapter (no such file or device) can be told from a port another program holds (busy).
std::string PortOpenFailureLine(unsigned port, const SerialOpenFailure& failure) {
  const std::string name = "COM" + std::to_string(port);
  const bool known = !failure.device.empty();
  const std::string fmt = platform::WideToUtf8(platform::LoadResString(known ? kTextPortOpenReason : kTextPortNoDevice));
  const std::string reason = failure.error != 0 ? std::strerror(failure.error) : "?";
  std::vector<char> buf(fmt.size() + name.size() + failure.device.size() + reason.size() + 1);
  if (known) {
    std::snprintf(buf.data(), buf.size(), fmt.c_str(), name.c_str(), failure.device.c_str(), reason.c_str());
  } else {
    std::snprintf(buf.data(), buf.size(), fmt.c_str(), name.c_str());
  }
  return buf.data();
}

class DialogIspHost final : public IspHost, public SerialPortOwner, public platform::TimerHost {
 public:
  CFlashdeskDlg* dlg = nullptr;
  IspEngine* engine = nullptr;

  // --- serial port ---
  bool OpenPortRaw(unsigned port, unsigned baud, char parity, unsigned dataBits, unsigned stopBits) override {
    if (dlg->m_serialPort.OpenPort(this, port, baud, parity, dataBits, stopBits, EV_RXCHAR | EV_RXFLAG)) return true;
    LogPortOpenFailure(port, dlg->m_serialPort.LastOpenFailure());
    return false;
  }
  void ClosePortRaw() override { dlg->m_serialPort.ClosePort(); }
  void AbortPortRaw() override { dlg->m_serialPort.AbortPort(); }
  bool SendRaw(const std::uint8_t* bytes, std::size_t count) override {
    dlg->m_serialPort.SetOwner(this);
    return dlg->m_serialPort.SendBytes(bytes, count);
  }

  // --- the run's inputs and the members a run changes ---
  IspRunInputs RunInputs() const override {
    IspRunInputs in;
    in.portNumber = dlg->m_nPort;
    in.portCount = dlg->m_nPortCount;
    in.portConfigured = dlg->m_bPortConfigured != 0;
    in.parity = dlg->m_cParity;
    in.dataBits = dlg->m_nDataBits;
    in.stopBits = dlg->m_nStopBits;
    in.calibrateRc = dlg->m_bCalibrateRc != 0;
    in.baud = dlg->m_nBaud;
    in.baudSel = dlg->m_nBaudSel;
    in.upgradeBaudSel = dlg->m_nUpgradeBaudSel;
    in.typeIndex = static_cast<std::uint16_t>(dlg->MCU_type_index);
    in.filePath = dlg->m_strFilePath;
    std::copy(std::begin(dlg->m_mcuKey), std::end(dlg->m_mcuKey), in.mcuKey.begin());
    in.image = *dlg;
    in.writer = *dlg;
    return in;
  }
  void SetBaud(int baud, int baudSel) override {
    dlg->m_nBaud = baud;
    dlg->m_nBaudSel = baudSel;
  }
  void SetUpgradeBaudSel(int sel) override { dlg->m_nUpgradeBaudSel = sel; }
  bool PortOpenFlag() const override { return dlg->m_bPortOpen != 0; }
  void SetPortOpenFlag(bool open) override { dlg->m_bPortOpen = open ? 1 : 0; }
  bool Receiving() const override { return dlg->m_bReceiving != 0; }
  void SetReceiving(bool on) override { dlg->m_bReceiving = on ? 1 : 0; }
  std::uint8_t ToolQuery() const override { return dlg->m_byToolQuery; }
  void SetToolQuery(std::uint8_t q) override { dlg->m_byToolQuery = q; }
  void SetToolVersion(int version) override { dlg->m_nToolVersion = version; }
  void SetToolSerial(std::uint32_t serial) override { dlg->m_nToolSerial = serial; }

  // --- boxes and the save dialog ---
  void ShowNotices(const IspNotices& notices) override { ShowLoadNotices(dlg->ProgramFiles(), notices); }
  std::optional<std::wstring> ChooseReadBackFile(const std::wstring& fileName) override {
    platform::FileDialogRequest req;
    req.save = true;
    req.defaultExt = L"bin";
    req.fileName = fileName;
    req.filter = platform::LoadResString(kTextBinFilter);
    req.flags = platform::OFN_OVERWRITEPROMPT | platform::OFN_HIDEREADONLY;
    return platform::FileDialog(req);
  }

  // --- program file ---
  bool LoadProgramFile(const std::wstring& path) override { return dlg->LoadProgramFile(path); }
  void ReleaseProgramImage() override { g_flashImage.clear(); }

  // --- views ---
  void LogPortOpenFailure(unsigned port, const SerialOpenFailure& failure) {
    WriteLogLine(dlg->m_log, PortOpenFailureLine(port, failure), 1);
  }
  void LogLine(const std::string& text, bool red) override { WriteLogLine(dlg->m_log, text, red ? 1 : 0); }
  void ClearLog() override { dlg->m_log.Clear(); }
  void EnterBusyUi() override { dlg->EnterBusyUi(); }
  void RestoreIdleUi() override { dlg->RestoreIdleUi(); }
  void SetProgressRange(int lo, int hi) override { dlg->m_progress.SetRange(lo, hi); }
  void SetProgressPos(int pos) override { dlg->m_progress.SetPos(pos); }
  void SetProgressStep(int step) override { dlg->m_progress.SetStep(step); }
  void StepProgress() override { dlg->m_progress.StepIt(); }
  void ClearHiddenEdit() override { dlg->m_strHidden.clear(); }
  void UpdateControls() override { dlg->UpdateData(false); }
  void ShowReadBack(const std::uint8_t* data, std::size_t length) override {
    dlg->m_readBuffDlg.SetData(data, length);
  }
  void SetStaticText(int id, const std::wstring& text) override { dlg->SetDlgItemText(id, text); }
  void ShowBufferPage(int page) override { dlg->ShowBufferPage(page); }
  void EnableControl(int id, bool enable) override { dlg->GetDlgItem(id).EnableWindow(enable); }
  // The programmer update dialog takes these texts when it is open (its own code reads the members too).
  void ShowToolQueryText(int staticId, const std::wstring& text) override {
    if (g_pUpgradeDlg) g_pUpgradeDlg->ShowToolQueryText(staticId, text);
  }

  // --- other users of received bytes, before the engine ---
  RxRoute RouteRxByte(std::uint8_t* buffer, std::uint32_t count) override {
    // The touch link over serial takes every byte while it is in use.
    if (g_touchSerialActive == 1) {
      switch (TouchParseRxByte(buffer, count)) {
        case 0:
          return RxRoute::kConsume;
        case 4:
          dlg->TouchHandleFrame();
          return RxRoute::kConsume;
        default:
          return RxRoute::kKeep;
      }
    }
    if (dlg->ShowReceivedText(buffer, count)) return RxRoute::kConsume;
    return RxRoute::kEngine;
  }

  // --- the dialog's timers (the engine's callbacks beside the dialog's own OnTimer ids) ---
  void SetTimer(unsigned id, unsigned periodMs, Callback cb) override { dlg->Timers().SetTimer(id, periodMs, cb); }
  void KillTimer(unsigned id) override { dlg->Timers().KillTimer(id); }
  bool IsTimerSet(unsigned id) const override { return dlg->Timers().IsTimerSet(id); }

  // --- owner of the dialog's serial port ---
  void OnSerialMessage(unsigned msg, unsigned wParam, unsigned port) override {
    dlg->SendMessage(msg, wParam, static_cast<std::intptr_t>(port));
  }
  void PostToOwner(std::function<void()> task) override { dlg->Post(std::move(task)); }
  void OnSerialFailure(SerialFailure what, unsigned) override {
    switch (what) {
      case SerialFailure::kSendWhileClosed:
        platform::MessageBox(platform::LoadResString(kTextSerialCommError), L"", platform::MB_OK);
        break;
      case SerialFailure::kDriverError:
        platform::MessageBox(platform::LoadResString(kTextSerialDriverError), kSerialDriverErrorCaption,
                             platform::MB_OK | platform::MB_ICONSTOP);
        dlg->KillTimer(kTimerTimedSend);
        dlg->KillTimer(kTimerPacketGap);
        break;
      case SerialFailure::kHangUp:
        dlg->KillTimer(kTimerTimedSend);
        dlg->KillTimer(kTimerPacketGap);
        break;
      case SerialFailure::kWriteFailed:
        break;
    }
    // The touch link ends with its port (else its poll would meet the closed port every 100 ms).
    if (what != SerialFailure::kSendWhileClosed && g_touchSerialActive == 1) dlg->m_touchModeDlg.OnSerialPortFailed();
    engine->OnSerialFailure(what);
  }
};

struct IspWiring {
  DialogIspHost host;
  IspEngine engine{host, host, platform::RealClock()};
  IspWiring() { host.engine = &engine; }
};

}  // namespace

IspEngine& IspEngineOf(CFlashdeskDlg& dlg) {
  // One main dialog at a time; the host follows the dialog that asks. Kept for the program's life, as the
  // dialog that owns the port may outlive any other holder.
  static IspWiring* wiring = new IspWiring;
  wiring->host.dlg = &dlg;
  dlg.m_serialPort.SetOwner(&wiring->host);
  return wiring->engine;
}

std::intptr_t CFlashdeskDlg::OnCommRxChar(std::uintptr_t byte, std::intptr_t port) {
  IspEngineOf(*this).OnCommRxChar(static_cast<std::uint8_t>(byte), port > 0 ? static_cast<unsigned>(port) : 0);
  return 0;
}

std::intptr_t CFlashdeskDlg::OnStopOperation(std::uintptr_t, std::intptr_t) {
  IspEngineOf(*this).OnStopOperation();
  return 0;
}

std::intptr_t CFlashdeskDlg::OnAccumulateLength(std::uintptr_t, std::intptr_t) { return 0; }

IspEngine& CFlashdeskDlg::Isp() { return IspEngineOf(*this); }

// The boxes the engine's starters refuse with are shown here, after the starter has returned.
void CFlashdeskDlg::OnBnClickedButtonProgram() {
  ShowLoadNotices(ProgramFiles(), IspEngineOf(*this).OnBnClickedButtonProgram());
}
void CFlashdeskDlg::OnBnClickedButtonRead() { ShowLoadNotices(ProgramFiles(), IspEngineOf(*this).OnBnClickedButtonRead()); }
void CFlashdeskDlg::OnBnClickedButtonVerify() {
  ShowLoadNotices(ProgramFiles(), IspEngineOf(*this).OnBnClickedButtonVerify());
}
void CFlashdeskDlg::OnBnClickedButtonErase() { IspEngineOf(*this).OnBnClickedButtonErase(); }
void CFlashdeskDlg::OnBnClickedButtonCancel() { IspEngineOf(*this).OnBnClickedButtonCancel(); }
void CFlashdeskDlg::OnBnClickedButtonSave() { IspEngineOf(*this).OnBnClickedButtonSave(); }
bool CFlashdeskDlg::OpenSerialPort() {
  IspNotices notices;
  const bool open = IspEngineOf(*this).OpenSerialPort(notices);
  ShowLoadNotices(ProgramFiles(), notices);
  return open;
}
void CFlashdeskDlg::CloseSerialPort() { IspEngineOf(*this).CloseSerialPort(); }
void CFlashdeskDlg::AbortSerialPort() { IspEngineOf(*this).AbortSerialPort(); }
bool CFlashdeskDlg::SerialSendRaw(const std::uint8_t* bytes, std::size_t count) {
  return IspEngineOf(*this).SerialSendRaw(bytes, count);
}
