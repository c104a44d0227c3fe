#include "app/settings.h"

#include "platform/config.h"
#include "platform/config_file.h"
#include "platform/debug.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace {

struct Entry {
  const char* section;
  const char* key;
};
// In file order.
constexpr Entry kPort{"COM端口", "端口"};
constexpr Entry kPortIndex{"COM_LIST_INDEX", "INDEX"};
constexpr Entry kBaud{"串口波特率", "波特率"};
constexpr Entry kHexDisplay{"HEX显示", "HexDis"};
constexpr Entry kPacketDisplay{"分包显示", "PackageDis"};
constexpr Entry kMcuTypeIndex{"芯片型号", "MCU_TYPE_INDEX"};
constexpr Entry kHexSend{"HEX发送", "HexSend"};
constexpr Entry kOutTimer{"接收超时", "OutTimer"};
constexpr Entry kSendTimer{"定时发送", "SendTimer"};
constexpr Entry kRecDisNum{"接收每行个数", "RecDisNum"};
constexpr Entry kAutoClear{"接收自动清除", "AutoClear"};

constexpr wchar_t kMissing[] = L"DefaultName";
// The value buffer held 100 characters including the terminator.
constexpr std::size_t kMaxValueChars = 99;

std::wstring ReadText(const platform::IniFile& ini, const Entry& e) {
  const std::optional<std::string> v = ini.Get(e.section, e.key);
  std::wstring text = v ? platform::Utf8ToWide(*v) : std::wstring(kMissing);
  if (text.size() > kMaxValueChars) text.resize(kMaxValueChars);
  return text;
}

int ReadNumber(const platform::IniFile& ini, const Entry& e) { return ParseDecimalW(ReadText(ini, e)); }

}  // namespace

std::string SettingsFilePath() { return platform::ConfigPath(kSettingsFileName); }

SettingsRecord ReadSettings(const platform::IniFile& ini, int portCount, std::optional<std::uint16_t> firstChipKey) {
  SettingsRecord s;

  // The port is stored as "COMn": the number follows the first three characters.
  const std::wstring portText = ReadText(ini, kPort);
  const int port = ParseDecimalW(portText.size() > 3 ? std::wstring_view(portText).substr(3) : std::wstring_view());
  s.port = port >= 1 && port <= 127 ? port : 1;

  const int index = ReadNumber(ini, kPortIndex);
  if (index >= 0 && index < portCount) {
    s.portIndex = index;
  } else {
    s.portIndex = 0;
    s.port = 1;
  }

  const int baud = ReadNumber(ini, kBaud);
  s.baud = baud > 0 ? baud : 19200;

  s.hexDisplay = FlagFromNumber(ReadNumber(ini, kHexDisplay));
  s.packetDisplay = FlagFromNumber(ReadNumber(ini, kPacketDisplay));

  // 0, a low byte of 250 or more, or anything beyond the 16-bit key: the first chip's key.
  const int key = ReadNumber(ini, kMcuTypeIndex);
  if (key <= 0 || key > 0xFFFF || (key & 0xFF) >= 250)
    s.mcuTypeIndex = firstChipKey ? *firstChipKey : 0;
  else
    s.mcuTypeIndex = key;

  s.hexSend = FlagFromNumber(ReadNumber(ini, kHexSend));

  // Timer periods in ms: 0 (and negative periods, which no timer takes) give the defaults.
  const int outTimer = ReadNumber(ini, kOutTimer);
  s.outTimerMs = outTimer > 0 ? outTimer : 50;
  const int sendTimer = ReadNumber(ini, kSendTimer);
  s.sendTimerMs = sendTimer > 0 ? sendTimer : 100;
  const int perLine = ReadNumber(ini, kRecDisNum);
  s.bytesPerLine = perLine > 0 ? perLine : 0;

  s.autoClear = FlagFromNumber(ReadNumber(ini, kAutoClear));
  return s;
}

SettingsRecord LoadSettingsFile(const std::string& path, int portCount, std::optional<std::uint16_t> firstChipKey) {
  platform::IniFile ini;
  if (!ini.Load(path)) ini = platform::IniFile();
  return ReadSettings(ini, portCount, firstChipKey);
}

platform::IniFile SettingsToIni(const SettingsRecord& s) {
  platform::IniFile ini;
  ini.Set(kPort.section, kPort.key, "COM" + std::to_string(s.port));
  ini.SetInt(kPortIndex.section, kPortIndex.key, s.portIndex);
  ini.SetInt(kBaud.section, kBaud.key, s.baud);
  ini.SetInt(kHexDisplay.section, kHexDisplay.key, s.hexDisplay);
  ini.SetInt(kPacketDisplay.section, kPacketDisplay.key, s.packetDisplay);
  ini.SetInt(kMcuTypeIndex.section, kMcuTypeIndex.key, s.mcuTypeIndex);
  ini.SetInt(kHexSend.section, kHexSend.key, s.hexSend);
  ini.SetInt(kOutTimer.section, kOutTimer.key, s.outTimerMs);
  ini.SetInt(kSendTimer.section, kSendTimer.key, s.sendTimerMs);
  ini.SetInt(kRecDisNum.section, kRecDisNum.key, s.bytesPerLine);
  ini.SetInt(kAutoClear.section, kAutoClear.key, s.autoClear);
  return ini;
}

bool SaveSettingsFile(const std::string& path, const SettingsRecord& s) {
  // Always a fresh file: a damaged one is replaced as a whole, and no other program writes this file. A
  // read-only one, or one that is no regular file, stays as it is.
  std::string reason;
  if (!platform::ConfigFileWritable(path, &reason)) {
    platform::DebugOutput("settings: " + path + " is kept unchanged (" + reason + ")\n");
    return false;
  }
  const bool ok = SettingsToIni(s).Save(path);
  if (!ok) platform::DebugOutput("settings: cannot write " + path + "\n");
  return ok;
}
