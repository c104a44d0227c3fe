#pragma once
// CUpdataModeDlg: the ISP panel (template 163) in the main window's mode tab. The port list chooses the road of
// Program, Check and Cancel: a COM port runs the main dialog's UART ISP engine, the entry "USB" the online run
// through the programmer (which also enables the target-power button and the firmware-store menu item).
// Everything it changes lives in the main window (MainHost(), panels/panel_host.h) and in program-wide flags; the panel itself keeps
// only the cancel state of the online runs. UI thread only.
#include <string>

#include "engine/online_program.h"
#include "platform/ui/dialog.h"

class CUpdataModeDlg : public ui::Page {
 public:
  CUpdataModeDlg();

  void DoDataExchange(ui::DataExchange& dx) override;
  // The set-up, once, when the page is created: port list (with "USB" while the programmer is present), the
  // port number of the first entry, the hidden serial controls, the port state and the title fonts.
  bool OnInitDialog() override;
  // Return never presses a button of the panel.
  bool PreTranslateKey(const ui::KeyEvent& key) override;

  void OnBnClickedProgram();
  void OnBnClickedCheck();
  void OnBnClickedCancel();
  void OnBnClickedTargetPower();
  void OnCbnSelchangePort();
  void OnCbnDropdownPort();
  void OnBnClickedEraseChip();
  void OnBnClickedSerialSettings();
  void OnBnClickedRead();
  void OnBnClickedWriteModel();
  void OnCbnSelchangeBaud();
  void OnBnClickedCalibrateRc();
  void OnBnClickedOpenPort();

  // The selected port entry is "USB" (the online road).
  bool UsbSelected() const;
  // Static 1043 and button 1044 show the port as open or closed.
  void ShowPortState(bool open);

  // Icons of the port and of the target's power: 147 open / powered, 148 closed / not powered.
  int m_hIconOn = 147;
  int m_hIconOff = 148;
  // Background of the title static 1057 (the toolkit draws the title in its own colours).
  ui::Color m_brPanel = ui::RGB(125, 125, 255);
  // The online runs' cancel state (m_bUsbRunning and the running worker m_pUsbWorker).
  UsbRunControl m_usbRun;

  ui::Static m_iconPort;          // 1043
  ui::ComboBox m_comboPort;       // 1003
  ui::ComboBox m_comboBaud;       // 1040, upgrade baud (hidden)
  ui::CheckBox m_checkCalibrate;  // 1041 (hidden)
  ui::CheckBox m_checkEraseChip;  // 1063
  ui::IconButton m_btnRead, m_btnProgram, m_btnCheck, m_btnCancel, m_btnWriteModel, m_btnPower,
      m_btnSerialSettings, m_btnOpenPort;

 private:
  // Program and Check, first steps: the selected entry's text, the current chip, and the chip's key in
  // m_mcuKey. False when there is no current chip.
  bool PrepareRun(std::wstring& entry);
  // The port list filled anew (with "USB" while the programmer is present), entry 0 selected.
  void RefillPortList();
};

// The online road of the panel's Program and Check (the runs through the programmer; panels/isp_panel_usb_run.cpp).
// Each returns at once; the run goes on on a worker thread of its own.
void StartUsbProgram(CUpdataModeDlg& panel);
void StartUsbVerify(CUpdataModeDlg& panel);
