#pragma once
// PanelHost: what the mode panels and tool dialogs may ask of the main window. The main dialog implements it
// and registers itself in g_pPanelHost when it becomes the program's main window; a panel reaches it through
// MainHost(). Panels never include app/: everything they need of the main window is here. UI thread only, except
// where a function says otherwise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/mcu.h"
#include "engine/program_file_header.h"
#include "engine/program_file_loader.h"
#include "engine/serial_link.h"
#include "platform/ui/control.h"
#include "platform/ui/types.h"
#include "platform/ui/window.h"

class CListCtrlCl;
class CSerialPort;
class IspEngine;

class PanelHost {
 public:
  virtual ~PanelHost() = default;

  // The main window itself: parent of modal dialogs, its menu (GetMenu), posts to the UI thread (Post, which
  // any thread may call).
  virtual ui::Window& MainWindow() = 0;

  // --- operation log ---
  // printf-style line into the log with a time stamp; g_logLineColor selects its colour and is reset.
  virtual void LogPrintf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // The operation controls busy while an operation runs, and idle again.
  virtual void EnterBusyUi() = 0;
  virtual void RestoreIdleUi() = 0;
  // The main progress bar below the log.
  virtual ui::ProgressBar& Progress() = 0;

  // --- the serial link ---
  virtual SerialLinkMembers& SerialLink() = 0;
  // Refills the port list (m_portNames) from the port catalogue; returns the count (also in m_nPortCount).
  virtual int EnumSerialPorts() = 0;
  // Opens the chosen port with the link's settings; false (after a box of its own) when it cannot.
  virtual bool OpenSerialPort() = 0;
  virtual void CloseSerialPort() = 0;
  // Writes bytes as they are on the open port; false when the port is not open or the write fails.
  virtual bool SerialSendRaw(const std::uint8_t* bytes, std::size_t count) = 0;
  virtual CSerialPort& SerialPort() = 0;
  // Asks the programmer's application firmware for its version and serial number over the main serial port,
  // reopened at 1200 baud on COM port; the answers go to the firmware update dialog (g_pUpgradeDlg).
  virtual void StartUpgradeToolQuery(int port) = 0;
  // Looks for the USB programmer (sets g_usbProgrammerPresent).
  virtual void FindHidProgrammer() = 0;
  // Writes the settings file from the current values.
  virtual void SaveSettings() = 0;

  // --- the chip, the loaded image and the Writer settings ---
  virtual const McuList& McuCatalogue() const = 0;  // m_mcuList
  virtual McuPtr CurrentMcu() const = 0;            // the chosen chip (null before a choice)
  virtual int McuTypeIndex() const = 0;             // MCU_type_index, the chosen chip's key
  virtual std::uint8_t* McuKey() = 0;               // m_mcuKey, 17 bytes: the key the ISP frames carry
  virtual FlashImageMembers& ImageMembers() = 0;
  virtual WriterSettings& Writer() = 0;
  virtual const std::wstring& FilePath() const = 0;  // m_strFilePath (text 169 while no file is chosen)
  // Loads the chosen program file again (it may have changed on disk); false, after saying why, when it cannot.
  virtual bool ReloadProgramFile() = 0;
  // The host of the program-file loader and writers (boxes, log lines, the chosen file's title).
  virtual ProgramFileHost& ProgramFiles() = 0;
  // m_strKey and m_writerIdText: the Writer panel's key and writer ID as typed.
  virtual std::wstring& WriterKeyText() = 0;
  virtual std::wstring& WriterIdText() = 0;
  // Empties the operation log.
  virtual void ClearLog() = 0;

  // --- the serial assistant's receive view (1069) ---
  virtual ui::RichEdit& ReceiveView() = 0;
  // Applies what the assistant's receive model has added since the last refresh, and scrolls to the end.
  virtual void RefreshReceiveView() = 0;

  // --- the ISP road of the main window ---
  virtual IspEngine& Isp() = 0;
  virtual void OnBnClickedButtonProgram() = 0;
  virtual void OnBnClickedButtonRead() = 0;
  virtual void OnBnClickedButtonCancel() = 0;
  virtual void OnBnClickedButtonComSet() = 0;  // the modal serial settings dialog

  // --- touch debugging ---
  // Received bytes reach the receive routing only while this is on (m_bReceiving).
  virtual void SetReceiving(bool on) = 0;
  virtual CListCtrlCl& TouchList() = 0;  // the channel table m_touchList
  virtual void ClearTouchTable() = 0;
  // A threshold edit of the table: to the USB road's hook or as a request on the serial road.
  virtual void TouchSetThreshold(int position, int value) = 0;
  // The serial road's poll request (while the road is in use).
  virtual void TouchRequestData() = 0;
};

// The main window of the program, or null before it exists.
extern PanelHost* g_pPanelHost;
// *g_pPanelHost; only while the main window exists.
inline PanelHost& MainHost() { return *g_pPanelHost; }

// Program-wide state the panels share with the main window. g_logLineColor: colour of the calling thread's next
// LogPrintf line (0 green, 1 red, other values suppress it); reset by every call. The title fonts (bold "Arial",
// weight 800) by screen scale, made before the first window.
extern thread_local int g_logLineColor;
extern ui::Font* g_pTitleFont;
extern ui::Font* g_pSubtitleFont;
