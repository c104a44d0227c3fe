#pragma once
// CZemrikToolUpgradeDialog: the modal "ZEMRIK Tool Update" dialog (template 103). It checks whether a newer
// firmware exists for the programmer and installs it from the update server or from a local image, over a COM
// port (the programmer's ROM bootloader) or over USB (its upgrade mode); engine/programmer_update.h does the
// work. The update runs on a worker thread that reaches the dialog only by posting; while it runs every button
// and the port list are disabled and the dialog cannot be closed. g_pUpgradeDlg points at the live dialog.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/programmer_update.h"
#include "platform/ui/dialog.h"

// What the dialog needs of the main dialog's serial link.
class UpgradeDialogHost {
 public:
  virtual ~UpgradeDialogHost() = default;
  // The main dialog lists any serial port.
  virtual bool MainListsPorts() = 0;
  virtual bool MainPortOpen() = 0;
  // Closes the main dialog's serial port.
  virtual void CloseMainPort() = 0;
  // The programmer's application firmware asked for its version and serial number over the main serial
  // port, reopened at 1200 baud on port; the answers reach the dialog through ShowToolQueryText.
  virtual void StartToolQuery(int port) = 0;
  // The receive dispatcher stops writing into the dialog.
  virtual void ClearToolQuery() = 0;
};

// The host over the main window (PanelHost).
class MainWindowUpgradeHost : public UpgradeDialogHost {
 public:
  bool MainListsPorts() override;
  bool MainPortOpen() override;
  void CloseMainPort() override;
  void StartToolQuery(int port) override;
  void ClearToolQuery() override;
};

class CZemrikToolUpgradeDialog : public ui::Dialog {
 public:
  static constexpr unsigned WM_FWUPDATE_BEGIN = 0x0400 + 1;
  static constexpr unsigned WM_FWUPDATE_END = 0x0400 + 2;

  CZemrikToolUpgradeDialog(ui::Window* parent, UpgradeDialogHost& host);
  ~CZemrikToolUpgradeDialog() override;

  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnCancel() override;
  void OnClose() override;

  void OnBnClickedCheck();
  void OnBnClickedUpdate();
  void OnBnClickedLocalUpdate();
  void OnBnClickedRefreshPorts();
  void OnCbnSelchangePort();
  std::intptr_t OnUpdateBegin(std::uintptr_t, std::intptr_t);
  std::intptr_t OnUpdateEnd(std::uintptr_t, std::intptr_t);
  void RefreshPortList();
  // Static 1078 or 1080, written by the main dialog's receive dispatcher while its query runs.
  void ShowToolQueryText(int staticId, const std::wstring& text);

  bool IsUpdating() const { return m_bUpdating; }
  // The pause the USB road makes while the programmer re-enumerates (tests shorten it).
  void SetClock(platform::Clock* clock) { clock_ = clock; }

  int m_nPortNumber = -1;
  FirmwareRelease m_release;
  std::wstring m_strPortText;
  std::string m_strLocalImage;
  std::uint8_t m_bUpdating = 0;

 private:
  class WorkerView;
  void CheckOverUsb();
  // The selected entry's text and port number (-1 for "USB"); false when nothing is selected.
  bool SelectedPort(std::wstring& text, int& port);
  void StartWorker();
  void UpdateThreadProc();
  void Box(const std::wstring& text, unsigned icon);
  void CloseMainPortIfOpen();

  UpgradeDialogHost& host_;
  platform::Clock* clock_ = nullptr;
  std::thread worker_;
  ui::ComboBox m_comboPort;        // 1000
  ui::ProgressBar m_progress;     // 1011
};

extern CZemrikToolUpgradeDialog* g_pUpgradeDlg;
