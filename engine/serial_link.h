#pragma once
// The serial link of the main window: the chosen COM port and its line settings, the port list, the state of the
// port, and what the programmer box on the link said of itself. A plain record, inherited by the main dialog
// (so m_nPort or m_bPortOpen are plain members of it) and reached by the panels through their host; the
// port-name and baud helpers go with it. UI thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Maximum number of names in the port list.
inline constexpr int kMaxPortNames = 256;

struct SerialLinkMembers {
  int m_nPort = 0;         // COM number of the chosen port
  int m_nPortSel = 0;      // its selection in the port list
  int m_nPortCount = 0;    // names in m_portNames
  std::vector<std::wstring> m_portNames = std::vector<std::wstring>(kMaxPortNames);
  int m_nBaud = 0;
  int m_nBaudSel = 0;
  int m_nBaudIndex = 0;    // index of m_nBaud in the UI baud table
  char m_cParity = 'N';
  int m_nParitySel = 0;
  int m_nDataBits = 8;
  int m_nDataBitsSel = 0;
  int m_nStopBits = 1;
  int m_nStopBitsSel = 0;
  int m_nWriteTypeSel = 0;     // write type list of the serial settings dialog
  int m_nUpgradeBaudSel = 0;   // 0: the chip chooses
  int m_bCalibrateRc = 0;
  std::uint8_t m_bPortOpen = 0;
  std::uint8_t m_bPortConfigured = 0;
  std::uint8_t m_bPortListChanged = 0;  // a port came or went: the lists are filled anew when next opened
  // The programmer box on the link: the query in progress, its answers, and the port selection at which an
  // encrypted file's load asked for them.
  std::uint8_t m_byToolQuery = 0;
  int m_nToolVersion = 0;
  std::uint32_t m_nToolSerial = 0;
  int m_nZkbQueryPortSel = 0;
};

// Decimal number as the C library's wide-to-long conversion reads it: leading blanks, optional sign, digits;
// anything else ends the number; no digits give 0; saturated to the 32-bit range.
int ParseDecimalW(std::wstring_view text);
// "COMn" -> n: the decimal number after the first three characters (0 for "USB" or a shorter name).
int PortNumberOfName(const std::wstring& name);

// UI baud table: indexes 0..14 for 600 .. 1000000. BaudFromIndex gives 0 for an index outside the table;
// IndexFromBaud gives 0 (600) for a baud not in the table.
inline constexpr int kUiBaudCount = 15;
int BaudFromIndex(int index);
int IndexFromBaud(int baud);

// Sorts names[0..count) ascending by length, then by ordinal text (COM2, COM9, COM10, COM11).
void SortPortNames(std::wstring* names, int count);
// Rebuilds the port list from found names: every slot of names (grown to kMaxPortNames when smaller) is
// emptied, then the names are stored without duplicates (ignoring case), at most kMaxPortNames, and sorted.
// Returns the number stored.
int FillPortNames(const std::vector<std::wstring>& found, std::vector<std::wstring>& names);
