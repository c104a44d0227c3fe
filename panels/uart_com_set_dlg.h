#pragma once
// UartComSetDlg: the modal serial settings dialog of the ISP road (template 145, Chinese only): the COM port,
// opening and closing it by hand, the upgrade baud index and the RC calibration. It keeps nothing of its own:
// every change goes straight into the main dialog's serial link (MainHost().SerialLink()), so OK and Cancel leave the
// same values behind; the opener refreshes the main dialog's controls unless the dialog was cancelled. It never
// saves the settings file. UI thread only.
#include "platform/ui/dialog.h"

class UartComSetDlg : public ui::Dialog {
 public:
  explicit UartComSetDlg(ui::Window* parent);

  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnInitDialog() override;

  void OnBnClickedOpenPort();
  void OnBnClickedCalibrateRc();
  void OnCbnSelchangePort();
  void OnCbnDropdownPort();
  void OnCbnSelchangeBaud();
  void OnCbnSelchangeParity();
  void OnCbnSelchangeDataBits();
  void OnCbnSelchangeStopBits();
  void OnCbnSelchangeUpgradeBaud();
  void OnCbnSelchangeWriteType();

  // Icons of the port state: 147 open, 148 closed.
  int m_hIconOpen = 147;
  int m_hIconClosed = 148;

 private:
  // Combo 1000 filled with the main dialog's port list.
  void FillPortList();

  ui::ComboBox m_comboPort, m_comboBaud, m_comboParity, m_comboDataBits, m_comboStopBits, m_comboUpgradeBaud,
      m_comboWriteType;                  // 1000 .. 1006
  ui::CheckBox m_checkCalibrate;         // 1017
  ui::Button m_btnOpenPort;              // 1015
  ui::Static m_iconPort;                 // 1020
};

// Values of the dialog's lists by index (0 for an index outside the table).
int UartSettingsBaud(int index);      // 1001: 600 .. 115200, then 256000, 460800, 921600, 921600
char UartSettingsParity(int index);   // 1002: 'N', 'O', 'E'
int UartSettingsDataBits(int index);  // 1003: 8, 7, 6
int UartSettingsStopBits(int index);  // 1004: 1, 2
int UartSettingsWriteType(int index); // 1006: FLASH 0x28, IFB 0x2B, XDATA 0x04
