// Settings file and serial-port list of the main dialog: thin wrappers over app/settings.h.
#include "app/flashdesk_dlg.h"
#include "app/settings.h"
#include "device/common_helpers.h"
#include "platform/text.h"

void CFlashdeskDlg::LoadSettings() {
  std::optional<std::uint16_t> firstKey;
  if (!m_mcuList.empty() && m_mcuList.front()) firstKey = m_mcuList.front()->GetTypeIndex();
  const SettingsRecord s = LoadSettingsFile(SettingsFilePath(), m_nPortCount, firstKey);
  m_nPort = s.port;
  m_nPortSel = s.portIndex;
  m_nBaud = s.baud;
  g_hexDisplay = s.hexDisplay;
  g_packetDisplay = s.packetDisplay;
  MCU_type_index = s.mcuTypeIndex;
  g_hexSend = s.hexSend;
  g_outTimerMs = s.outTimerMs;
  g_sendTimerMs = s.sendTimerMs;
  g_bytesPerLine = s.bytesPerLine;
  g_autoClear = s.autoClear;
}

void CFlashdeskDlg::SaveSettings() {
  SettingsRecord s;
  s.port = m_nPort;
  s.portIndex = m_nPortSel;
  s.baud = m_nBaud;
  s.hexDisplay = g_hexDisplay;
  s.packetDisplay = g_packetDisplay;
  s.mcuTypeIndex = MCU_type_index;
  s.hexSend = g_hexSend;
  s.outTimerMs = g_outTimerMs;
  s.sendTimerMs = g_sendTimerMs;
  s.bytesPerLine = g_bytesPerLine;
  s.autoClear = g_autoClear;
  SaveSettingsFile(SettingsFilePath(), s);  // a failed save is not reported (the next change writes again)
}

int CFlashdeskDlg::EnumSerialPorts() {
  // The port catalogue (through ListSerialPorts) stands in for the registry's list; its names are "COMn".
  std::vector<std::wstring> found;
  for (const std::string& name : ListSerialPorts()) found.push_back(platform::Utf8ToWide(name));
  m_nPortCount = FillPortNames(found, m_portNames);
  return m_nPortCount;
}
