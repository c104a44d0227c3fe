/*
 * Plays the debugger's side of the driver interface for the tests. Each DriverHost loads its own
 * copy of the library, resolves the exports into x, and hands the driver a window, a callback and
 * the addresses of its PC and breakpoint list. What the driver then reports arrives in Send, Post,
 * Box and Callback, which append it to lists under one mutex; the accessors return copies of those
 * lists. TempHome supplies the configuration folder with the port map, and has to exist before
 * Connect opens a port.
 */
#include "tests/driver/driver_host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <dlfcn.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace host {
namespace {

DriverHost* g_current = nullptr;  // the one host whose library is loaded (callbacks carry no context)
// Together with the process id in the folder name, this keeps library copies apart within a
// process and between test processes running side by side.
std::atomic<int> g_copies{0};

// F is deduced from the Exports member, so the declaration there alone fixes the signature used
// for the call. A missing symbol throws at load time instead of crashing at the first call.
template <class F>
void Resolve(void* handle, const char* name, F& fn) {
  void* p = dlsym(handle, name);
  if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  fn = reinterpret_cast<F>(p);
}

}  // namespace

DriverHost::DriverHost() {
  // A copy under its own name is a new object for the dynamic loader: the library's globals start fresh.
  const fs::path dir = fs::temp_directory_path() / ("tgtlink-host-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  copyPath_ = (dir / ("libTgtlink-" + std::to_string(g_copies++) + ".so")).string();
  fs::copy_file(TGTLINK_PATH, copyPath_, fs::copy_options::overwrite_existing);
  // RTLD_NOW reports unresolved functions here and not in mid-test; RTLD_LOCAL keeps one copy's
  // symbols from being used to resolve another's.
  handle_ = dlopen(copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  Resolve(handle_, "AG_Init", x.AG_Init);
  Resolve(handle_, "AG_MemAcc", x.AG_MemAcc);
  Resolve(handle_, "AG_MemAtt", x.AG_MemAtt);
  Resolve(handle_, "AG_RegAcc", x.AG_RegAcc);
  Resolve(handle_, "AG_AllReg", x.AG_AllReg);
  Resolve(handle_, "AG_BpInfo", x.AG_BpInfo);
  Resolve(handle_, "AG_BreakFunc", x.AG_BreakFunc);
  Resolve(handle_, "AG_GoStep", x.AG_GoStep);
  Resolve(handle_, "AG_Serial", x.AG_Serial);
  Resolve(handle_, "AG_HistFunc", x.AG_HistFunc);
  Resolve(handle_, "DllUv3Daz", x.DllUv3Daz);
  Resolve(handle_, "EnumUv351", x.EnumUv351);
  window_.send = &DriverHost::Send;
  window_.post = &DriverHost::Post;
  window_.message_box = &DriverHost::Box;
  // The window functions are static and find their host through this pointer, so the object must
  // stay at its address while the library is loaded.
  window_.user = this;
  // The newest host takes over the callbacks. An earlier one does not get them back when the newer
  // one is destroyed.
  g_current = this;
}

DriverHost::~DriverHost() {
  if (handle_ != nullptr) {
    x.AG_Init(AG_INIT_UNINIT, 0);  // closes the port and joins the reader before the code goes away
    dlclose(handle_);
  }
  std::error_code ec;
  fs::remove(copyPath_, ec);
  fs::remove(fs::path(copyPath_).parent_path(), ec);  // only when empty
  if (g_current == this) g_current = nullptr;
}

// Passes the addresses of pc and bpList, not their values, so a test can set either after
// connecting without registering again.
void DriverHost::RegisterItems(bool registerWindow) {
  if (registerWindow) x.AG_Init(AG_INIT_HOST_WINDOW, reinterpret_cast<uintptr_t>(&window_));
  x.AG_Init(AG_INIT_HOST_MESSAGE, kUserMessage);
  x.AG_Init(AG_INIT_HOST_CALLBACK, reinterpret_cast<uintptr_t>(&DriverHost::Callback));
  x.AG_Init(AG_INIT_HOST_PC, reinterpret_cast<uintptr_t>(&pc));
  x.AG_Init(AG_INIT_BREAK_LIST, reinterpret_cast<uintptr_t>(&bpList));
}

// The options go in first, because AG_Init connects with what they chose. Text longer than the
// block's field is cut, and the block lives only until this function returns.
int DriverHost::Connect(const std::string& options, bool registerWindow) {
  AgdiDriverBlock block{};
  std::snprintf(block.options, sizeof block.options, "%s", options.c_str());
  x.EnumUv351(&block, ENUM_CODE_OPTIONS);
  RegisterItems(registerWindow);
  return x.AG_Init(AG_INIT_CONNECT, 0);
}

// The destructor makes the same call again, so the driver has to accept it twice.
void DriverHost::Disconnect() { x.AG_Init(AG_INIT_UNINIT, 0); }

uint32_t DriverHost::Read(uint32_t address, std::vector<uint8_t>& buffer, uint16_t code, uint32_t* access) {
  AgdiAddr a{};
  a.address = address;
  const uint32_t rc = x.AG_MemAcc(code, buffer.data(), &a, static_cast<uint32_t>(buffer.size()));
  // After a refused access this holds the address the driver reported, such as 0xFF000040 for a
  // failed XDATA read at offset 0x40.
  if (access != nullptr) *access = a.result;
  return rc;
}

uint32_t DriverHost::Write(uint32_t address, const std::vector<uint8_t>& bytes, uint16_t code, uint32_t* access) {
  AgdiAddr a{};
  a.address = address;
  // AG_MemAcc takes a writable pointer for both directions; the copy keeps the caller's bytes
  // const.
  std::vector<uint8_t> copy = bytes;
  const uint32_t rc = x.AG_MemAcc(code, copy.data(), &a, static_cast<uint32_t>(copy.size()));
  if (access != nullptr) *access = a.result;
  return rc;
}

// lparam is a pointer for the text and serial codes alone. Its contents are copied during the
// call, so the record does not depend on the driver's memory afterwards.
intptr_t DriverHost::Send(AgdiHostWindow* self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  auto* h = static_cast<DriverHost*>(self->user);
  Message m{msg, wparam, {}, {}};
  if (wparam == AGDI_MSG_TEXT || wparam == AGDI_MSG_FLASH_TEXT) m.text = reinterpret_cast<const char*>(lparam);
  if (wparam == AGDI_MSG_SERIAL) std::memcpy(&m.serial, reinterpret_cast<const void*>(lparam), sizeof m.serial);
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->sent_.push_back(m);
  return 0;
}

void DriverHost::Post(AgdiHostWindow* self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  auto* h = static_cast<DriverHost*>(self->user);
  std::lock_guard<std::mutex> lock(h->mutex_);
  h->posted_.push_back(Message{msg, wparam, {}, {}});
}

// The lock is released before onBox runs: the handler may call Boxes() or another accessor, and
// taking this non-recursive mutex twice on one thread would deadlock.
void DriverHost::Box(AgdiHostWindow* self, const char* text, const char* caption) {
  auto* h = static_cast<DriverHost*>(self->user);
  {
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->boxes_.push_back(text);
    h->captions_.push_back(caption);
  }
  if (h->onBox) h->onBox(text);
}

intptr_t DriverHost::Callback(int code, void* arg) {
  DriverHost* h = g_current;
  if (h == nullptr) return 0;
  switch (code) {
    case AGDI_CB_PROGRESS: {
      std::lock_guard<std::mutex> lock(h->mutex_);
      h->progress_.push_back(*static_cast<AgdiProgress*>(arg));
      return 0;
    }
    // Keeps the driver's own pointer, not a copy, so it must not be used once the library is
    // unloaded.
    case AGDI_CB_REGVIEW: h->regView = static_cast<AgdiRegView*>(arg); return 0;
    case AGDI_CB_COMMAND: {
      std::lock_guard<std::mutex> lock(h->mutex_);
      h->commands_.push_back(static_cast<const char*>(arg));
      return 0;
    }
    case AGDI_CB_FLASH_CHUNK: {
      // Walks the chunk list one step per call: null yields the first entry, an entry yields its
      // successor, and the last yields 0. With four chunks, &chunks[3] gives next = 4 and ends the
      // walk. The driver passes back pointers into the vector, so it must not be resized during a
      // download.
      auto* prev = static_cast<AgdiFlashChunk*>(arg);
      std::size_t next = prev == nullptr ? 0 : static_cast<std::size_t>(prev - h->chunks.data()) + 1;
      return next < h->chunks.size() ? reinterpret_cast<intptr_t>(&h->chunks[next]) : 0;
    }
    default: return 0;
  }
}

std::vector<Message> DriverHost::Sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}
std::vector<Message> DriverHost::Posted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}
std::vector<std::string> DriverHost::Boxes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}
std::vector<std::string> DriverHost::Captions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return captions_;
}
std::vector<std::string> DriverHost::Commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}
std::vector<AgdiProgress> DriverHost::Progress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}
std::vector<std::string> DriverHost::Texts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> v;
  for (const Message& m : sent_)
    if (m.code == AGDI_MSG_TEXT || m.code == AGDI_MSG_FLASH_TEXT) v.push_back(m.text);
  return v;
}
// Empties the recorded reports only; regView, chunks, pc and bpList keep their values.
void DriverHost::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.clear();
  posted_.clear();
  boxes_.clear();
  captions_.clear();
  commands_.clear();
  progress_.clear();
}

TempHome::TempHome() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/tgtlink-home-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  // The variable belongs to the process, so the TempHome created last decides which port map is
  // read. The destructor does not restore the earlier value.
  setenv("FLASHDESK_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Appends, so one home can map several ports. The temporary stream closes at the end of the
// statement, which puts the line in the file before a connect reads it.
void TempHome::MapPort(int port, const std::string& device) {
  std::ofstream(path_ + "/com_ports.map", std::ios::app) << "COM" << port << "=" << device << "\n";
}

}  // namespace host
