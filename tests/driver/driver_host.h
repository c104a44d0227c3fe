#pragma once
// A debugger host for tests: loads a fresh copy of libTgtlink.so (so every test starts with the library's state
// as loaded), gives it a window, message id, callback, PC variable and breakpoint list, and records everything
// the driver reports.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/agdi.h"

namespace host {

struct Exports {
  int (*AG_Init)(uint16_t, uintptr_t);
  uint32_t (*AG_MemAcc)(uint16_t, uint8_t*, AgdiAddr*, uint32_t);
  uint32_t (*AG_MemAtt)(uint16_t, uint32_t, AgdiAddr*);
  uint32_t (*AG_RegAcc)(uint16_t, uint32_t, AgdiRegValue*);
  uint32_t (*AG_AllReg)(uint16_t, void*);
  uint32_t (*AG_BpInfo)(uint16_t, AgdiAddr*);
  AgdiBreakpoint* (*AG_BreakFunc)(uint16_t, uint16_t, AgdiAddr*, AgdiBreakpoint*);
  int (*AG_GoStep)(uint16_t, uint32_t, AgdiAddr*);
  uint32_t (*AG_Serial)(uint16_t, uint32_t, uint32_t, uint32_t);
  uint32_t (*AG_HistFunc)(int, int, int);
  int (*DllUv3Daz)(int, AgdiDriverBlock*);
  int (*EnumUv351)(AgdiDriverBlock*, int);
};

struct Message {
  uint32_t msg;
  uintptr_t code;
  std::string text;  // the text of AGDI_MSG_TEXT / AGDI_MSG_FLASH_TEXT
  AgdiSerialArgs serial{};
};

constexpr uint32_t kUserMessage = 0x7E11;

class DriverHost {
 public:
  DriverHost();
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  Exports x{};

  // EnumUv351 with the option text, then the host items (window unless withoutWindow), then AG_Init 0x100.
  int Connect(const std::string& options, bool registerWindow = true);
  void RegisterItems(bool registerWindow = true);
  void Disconnect();  // AG_Init 0x40C

  // Memory access helpers: AG_MemAcc result; buffer in/out.
  uint32_t Read(uint32_t address, std::vector<uint8_t>& buffer, uint16_t code = AG_MEM_READ,
                uint32_t* access = nullptr);
  uint32_t Write(uint32_t address, const std::vector<uint8_t>& bytes, uint16_t code = AG_MEM_WRITE,
                 uint32_t* access = nullptr);

  // Breakpoint list of the host (records owned by the test).
  AgdiBreakpoint* bpList = nullptr;
  uint32_t pc = 0;

  // What the driver reported (thread-safe copies).
  std::vector<Message> Sent();
  std::vector<Message> Posted();
  std::vector<std::string> Boxes();
  std::vector<std::string> Captions();
  std::vector<std::string> Commands();
  std::vector<AgdiProgress> Progress();
  std::vector<std::string> Texts();  // texts of the sent text messages
  AgdiRegView* regView = nullptr;
  void ClearRecords();

  // Flash chunks handed out by callback 15.
  std::vector<AgdiFlashChunk> chunks;

  // Called on the driver's thread for every message box after it is recorded, as a GUI host would show it
  // (set before the driver can show one).
  std::function<void(const std::string& text)> onBox;

 private:
  static intptr_t Send(AgdiHostWindow* self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  static void Post(AgdiHostWindow* self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  static void Box(AgdiHostWindow* self, const char* text, const char* caption);
  static intptr_t Callback(int code, void* arg);

  void* handle_ = nullptr;
  std::string copyPath_;
  AgdiHostWindow window_{};
  std::mutex mutex_;
  std::vector<Message> sent_, posted_;
  std::vector<std::string> boxes_, captions_, commands_;
  std::vector<AgdiProgress> progress_;
};

// A fresh FLASHDESK_HOME with "COM<port>=<device>" in com_ports.map; removed by the destructor.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  void MapPort(int port, const std::string& device);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace host
