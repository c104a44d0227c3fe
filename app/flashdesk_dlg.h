#pragma once
// CFlashdeskDlg: the main window (template 102) and hub of the program. It owns the mode panels, the buffer pages,
// the operation log, the serial-assistant views, the touch channel table, the chip list and the serial port, and
// holds most of the working state as members (the serial link, the loaded image and the Writer settings come
// from the engine's records). The panels reach it through PanelHost (panels/panel_host.h), app/ through
// g_pMainDlg. UI thread only.
//
// The implementation is split by area: flashdesk_dlg.cpp (the class itself, message map, busy and idle states,
// keys, scale and fonts, touch table set-up, the serial settings dialog), main_dlg_init.cpp (initialisation,
// layout, size and move), main_dlg_modes.cpp (modes, menus, languages, chip choice, drops, buffer tab),
// main_dlg_log.cpp (operation log, checksum copy), main_dlg_settings.cpp (settings file, port list),
// device_arrival.cpp (device arrival and removal, the programmer search), main_dlg_buffers.cpp (Ctrl+S, file
// tooltip), main_dlg_update.cpp (self-update), main_dlg_fw_update.cpp (the programmer firmware update and its
// version query), main_dlg_isp.cpp (the Open button, the program-file load, the dialog's own timer),
// flashdesk_dlg_isp.cpp (the ISP engine's host: ISP buttons, received bytes, serial port),
// main_dlg_program_file.cpp (the program files' host: open, load, reload, image save, file tooltip),
// main_dlg_uart_assistant.cpp (the serial assistant's send, timed send and receive view) and main_dlg_touch.cpp
// (touch thresholds, the serial touch poll and its reply frames). Beside the class: flashdesk_app.cpp (the
// application), settings.cpp (the settings file), operation_log.cpp and rich_edit_ctrl_ex.cpp (the log view),
// udev_device_source.cpp (device events).
#include <cstdint>
#include <string>
#include <vector>

#include "app/rich_edit_ctrl_ex.h"
#include "device/serial_port.h"
#include "engine/isp_state.h"
#include "engine/mcu.h"
#include "engine/program_file_header.h"
#include "engine/program_file_loader.h"
#include "engine/serial_link.h"
#include "panels/device_program_dlg.h"
#include "panels/list_ctrl_cl.h"
#include "panels/list_msg_dlg.h"
#include "panels/panel_host.h"
#include "panels/read_buff_dlg.h"
#include "panels/system_dlg.h"
#include "panels/touch_display_dlg.h"
#include "panels/touch_mode_dlg.h"
#include "panels/uart_test_dlg.h"
#include "panels/updata_mode_dlg.h"
#include "panels/write_buff_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/device_monitor.h"

// Modes (g_currentMode).
inline constexpr int MODE_ISP = 0;
inline constexpr int MODE_WRITER = 1;
inline constexpr int MODE_TOUCH_DEBUG = 2;
inline constexpr int MODE_SERIAL_ASSISTANT = 3;

// Window messages of the main dialog (WM_SERIAL_RX_BYTE is in device/serial_port.h, WM_ACCUMULATE_LENGTH and
// WM_STOP_OPERATION in engine/isp_state.h).
inline constexpr unsigned WM_UPDATE_DATA = ui::WM_USER + 47;

// Menu, accelerator and command ids.
inline constexpr int IDR_MAIN_MENU = 186;
inline constexpr int IDR_MAIN_ACCEL = 198;
inline constexpr int ID_MODE_ISP = 32826;
inline constexpr int ID_MODE_WRITER = 32827;
inline constexpr int ID_MODE_TOUCH_DEBUG = 32830;
inline constexpr int ID_MODE_SERIAL_ASSISTANT = 32877;
inline constexpr int ID_FIRMWARE_UPDATE = 32988;
inline constexpr int ID_CHECK_FOR_UPDATE = 32997;
inline constexpr int ID_FIRMWARE_MANAGER = 32998;
inline constexpr int ID_SAVE_IMAGE = 33016;
inline constexpr int ID_LANGUAGE_CHINESE = 33023;
inline constexpr int ID_LANGUAGE_ENGLISH = 33024;
inline constexpr int ID_MCU_MODEL_FIRST = 40000;
inline constexpr int ID_MCU_MODEL_LAST = 42000;
inline constexpr int IDI_MAIN = 128;
inline constexpr int IDI_PORT_OPEN = 147;
inline constexpr int IDI_PORT_CLOSED = 148;

class CFlashdeskDlg : public ui::Dialog,
                      public PanelHost,
                      public SerialLinkMembers,
                      public FlashImageMembers,
                      public WriterSettings {
 public:
  CFlashdeskDlg();
  ~CFlashdeskDlg() override;

  // --- framework overrides ---
  void DoDataExchange(ui::DataExchange& dx) override;
  bool PreTranslateKey(const ui::KeyEvent& key) override;  // PreTranslateMessage
  bool OnInitDialog() override;
  int OnGetDefID() override;
  void OnClose() override;
  void OnTimer(unsigned id) override;
  void OnSize(int width, int height) override;
  void OnMove(int x, int y) override;
  void OnShowWindow(bool show) override;
  void OnDropFiles(const std::vector<std::wstring>& paths) override;
  bool OnToolTipText(int id, std::wstring& text) override;
  void OnInitMenuPopup(ui::Menu& popup) override;

  // --- busy and idle states, touch table ---
  void EnterBusyUi() override;
  void RestoreIdleUi() override;
  void InitTouchTable();
  void ClearTouchTable() override;

  // --- small handlers ---
  void OnPaint();
  int OnQueryDragIcon() const { return m_hIcon; }
  void OnEraseBkgnd();
  void OnBnClickedButtonComSet() override;
  std::intptr_t OnUpdateDataMessage(std::uintptr_t wParam, std::intptr_t lParam);
  void OnNotifyIgnored() {}

  // --- operation log ---
  // printf-style line into the log with a time stamp; g_logLineColor selects its colour and is reset.
  void LogPrintf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void OnCopyChecksum();

  // --- initialisation and layout ---
  void CaptureLayout();
  void LayoutForMode();

  // --- modes, menus, chip selection ---
  void SwitchMode(int mode);
  void OnModeIsp();
  void OnModeWriter();
  void OnModeTouchDebug();
  void OnModeSerialAssistant();
  void OnLanguageChinese();
  void OnLanguageEnglish();
  void OnUpdateLanguageChinese(ui::CmdUI& cmd);
  void OnUpdateLanguageEnglish(ui::CmdUI& cmd);
  void OnFirmwareUpdate();
  void OnUpdateFirmwareUpdate(ui::CmdUI& cmd);
  void OnFirmwareManager();
  void OnUpdateMenuItem(ui::CmdUI& cmd);
  void OnUpdateModeCommand(ui::CmdUI& cmd);  // greyed while an online worker runs
  void BuildMcuModelMenu();
  void OnSelectChipModel(int id);
  void OnUpdateSelectChipModel(ui::CmdUI& cmd);
  void OnChipModelChanged();
  void ShowBufferPage(int page);
  void OnTcnSelchangeTabBuffer();

  // --- settings and ports (rules in app/settings.h) ---
  void LoadSettings();
  void SaveSettings() override;
  // Refills m_portNames from the port catalogue; returns the count (also stored in m_nPortCount).
  int EnumSerialPorts() override;

  // --- devices, buffers, self-update ---
  // Device arrival and removal, the programmer search (app/device_arrival.cpp).
  bool OnDeviceChange(unsigned eventType, const platform::DeviceEvent* data);
  void FindHidProgrammer() override;
  bool StartDeviceNotifications(std::unique_ptr<platform::DeviceEventSource> source = nullptr);
  void OnSaveImage();
  void OnCheckForUpdate();

  // --- ISP operations and the serial port ---
  std::intptr_t OnCommRxChar(std::uintptr_t byte, std::intptr_t port);
  std::intptr_t OnStopOperation(std::uintptr_t wParam, std::intptr_t lParam);
  std::intptr_t OnAccumulateLength(std::uintptr_t wParam, std::intptr_t lParam);
  void OnBnClickedButtonOpen();
  void OnBnClickedButtonProgram() override;
  void OnBnClickedButtonRead() override;
  void OnBnClickedButtonVerify();
  void OnBnClickedButtonErase();
  void OnBnClickedButtonCancel() override;
  void OnBnClickedButtonSave();
  bool OpenSerialPort() override;
  void CloseSerialPort() override;
  void AbortSerialPort();  // after a stopped run: short drain
  bool SerialSendRaw(const std::uint8_t* bytes, std::size_t count) override;
  void StartUpgradeToolQuery(int port) override;  // main_dlg_fw_update.cpp
  bool LoadProgramFile(const std::wstring& path);
  // Touch debugging (app/main_dlg_touch.cpp): the threshold entry point of the table, the serial road's poll
  // request and the dispatch of its complete reply frames.
  void TouchSetThreshold(int position, int value) override;
  void TouchRequestData() override;
  void TouchHandleFrame();
  void SetReceiving(bool on) override { m_bReceiving = on ? 1 : 0; }
  CListCtrlCl& TouchList() override { return m_touchList; }

  // --- Serial Assistant mode (app/main_dlg_uart_assistant.cpp) ---
  void OnBnClickedButtonUartTestSend();
  void SendTimedText();
  // The receive branch: true when Serial Assistant mode took the newest byte of buffer (count bytes held).
  bool ShowReceivedText(const std::uint8_t* buffer, std::uint32_t count);
  ui::RichEdit& ReceiveView() override { return m_rxView; }
  void RefreshReceiveView() override;

  // --- PanelHost: the rest (app/flashdesk_dlg.cpp) ---
  ui::Window& MainWindow() override { return *this; }
  ui::ProgressBar& Progress() override { return m_progress; }
  SerialLinkMembers& SerialLink() override { return *this; }
  CSerialPort& SerialPort() override { return m_serialPort; }
  const McuList& McuCatalogue() const override { return m_mcuList; }
  McuPtr CurrentMcu() const override { return m_currentMcu; }
  int McuTypeIndex() const override { return MCU_type_index; }
  std::uint8_t* McuKey() override { return m_mcuKey; }
  FlashImageMembers& ImageMembers() override { return *this; }
  WriterSettings& Writer() override { return *this; }
  const std::wstring& FilePath() const override { return m_strFilePath; }
  bool ReloadProgramFile() override;
  ProgramFileHost& ProgramFiles() override;  // app/main_dlg_program_file.cpp
  std::wstring& WriterKeyText() override { return m_strKey; }
  std::wstring& WriterIdText() override { return m_writerIdText; }
  void ClearLog() override { m_log.Clear(); }
  IspEngine& Isp() override;

  // --- members ---
  CWriteBuffDlg m_writeBuffDlg;
  CReadBuffDlg m_readBuffDlg;
  CListMsgDlg m_listMsgDlg;
  CSystemDlg m_systemDlg;
  CDeviceProgramDlg m_deviceProgramDlg;
  CUpdataModeDlg m_updataModeDlg;
  CTouchModeDlg m_touchModeDlg;
  CTOUCH_DISPLAY m_touchDisplay;
  UartTestDlg m_uartTestDlg;
  CListCtrlCl m_touchList;
  int m_hIcon = 0;
  int m_hSmallIcon = 0;
  McuList m_mcuList;
  McuPtr m_currentMcu;
  ui::IconButton m_btnOpen, m_btnSave, m_btnRead, m_btnProgram, m_btnVerify, m_btnErase, m_btnCancel;
  ui::Edit m_editHidden;       // 1012, no role
  std::wstring m_strHidden;    // its text, emptied at every mode switch
  CSerialPort m_serialPort;
  // m_nProgramLength and m_MaxFileLength: FlashImageMembers.
  ui::Button m_btnSerialSettings;  // 1015, hidden
  std::wstring m_strFilePath;
  std::wstring m_strFileTitle;
  std::uint8_t m_bReceiving = 0;
  ui::ProgressBar m_progress;
  int m_nBlockIndex = 0;
  int m_nBlockTotal = 0;
  // m_nProgramBlocks and m_nChecksum: FlashImageMembers.
  ui::Static m_staticRx, m_staticTx;
  ui::TabCtrl m_tabBuffer;
  ui::Static m_staticChecksum;
  // Writer settings: WriterSettings (write_num_max, write_id_num, encrypt_file_id, the limit flags, the key, the
  // writer ID, the rolling code); the file kind flags m_bEncryptedFile, m_bZkbFile, m_bZkpFile: FlashImageMembers.
  std::wstring m_strKey;
  std::uint8_t m_mcuKey[17] = {};
  std::wstring m_writerIdText;
  std::unique_ptr<ui::Menu> m_menu;
  ui::Menu* m_menuMcuModel = nullptr;
  int MCU_type_index = 0;
  int m_nBufferPage = 0;
  ui::Static m_staticFileSize;
  ui::TabCtrl m_tabMode;
  ui::Edit m_editFilePath;
  CRichEditCtrlEx m_log;
  int m_hAccel = 0;
  CRichEditCtrlEx m_rxView;
  ui::Edit m_editSend;
  ui::Button m_btnSend;
  ui::Edit m_editUnused1050;
  ui::ComboBox m_comboUnused1000;

  std::unique_ptr<platform::DeviceMonitor> m_deviceMonitor;  // device notifications (app/device_arrival.cpp)

 private:
  bool m_layoutCaptured = false;
  bool m_dropsAccepted = false;
};

// Program-wide state of the main dialog (g_logLineColor and the title fonts: panels/panel_host.h).
extern CFlashdeskDlg* g_pMainDlg;
extern double g_uiScale;
extern int g_currentMode;

// Screen scale: 1 + 0.25 per whole 24 dpi above 96 of the average of x and y dpi (truncated), at least 1.0.
double UiScaleFromDpi(int dpiX, int dpiY);
double GetUiScale();
// Title font heights in pixels by scale.
struct TitleFontHeights {
  int title, subtitle;
};
TitleFontHeights TitleFontHeightsForScale(double scale);
// Sets g_uiScale and creates the two title fonts (bold "Arial", weight 800).
void InitDisplayFonts();

// Sizes of the touch channel table by scale (whole pixels).
struct TouchTableMetrics {
  int headerFontHeight;
  int cellFontHeight;
  int rowHeight;
  double headerHeightFactor;
  int columnWidths[11];
};
TouchTableMetrics TouchTableMetricsForScale(double scale);
