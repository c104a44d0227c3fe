#pragma once
// Shared pieces of the program-file tests: a chip list of our own, a fresh settings folder, temporary files,
// a recording main-dialog host and a file-dialog answerer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "engine/flash_image.h"
#include "engine/mcu.h"
#include "engine/program_file_loader.h"
#include "platform/lang.h"
#include "platform/services.h"
#include "platform/text.h"

namespace pftest {

using Bytes = std::vector<std::uint8_t>;

inline McuPtr Chip(int index, const char* name, std::uint16_t model, const char familyId[3], std::uint16_t type,
                   std::uint32_t flash, std::uint32_t eeprom) {
  auto m = std::make_shared<MCU>(index, name, model, "Test family");
  m->familyId = {static_cast<std::uint8_t>(familyId[0]), static_cast<std::uint8_t>(familyId[1])};
  m->mcuType = type;
  m->flashSize = flash;
  m->eepromSize = eeprom;
  return m;
}

// Keys: 0x0000 (8 KB), 0x2501 (32 KB, family id "32"), 0x1802 (16 KB, type 0x800), 0x9103 (4 KB + EEPROM),
// 0x8004 (12 KB, a class without capacity), 0x1805 (16 KB, type 0x800, family id "32").
inline const McuList& Chips() {
  static const McuList list = {
      Chip(0, "T8K", 0x1111, "F0", 0x000, 8192, 0),     Chip(1, "T32", 0x2222, "32", 0x500, 32768, 0),
      Chip(2, "TPZ4", 0x3333, "P4", 0x800, 16384, 0),   Chip(3, "TEE", 0x4444, "F1", 0x100, 4096, 512),
      Chip(4, "T12K", 0x5555, "F0", 0x000, 12288, 0),   Chip(5, "T32PZ4", 0x6666, "32", 0x800, 16384, 0),
  };
  return list;
}
constexpr std::uint16_t k8K = 0x0000, k32 = 0x2501, kPz4 = 0x1802, kEe = 0x9103, k12K = 0x8004, k32Pz4 = 0x1805;
constexpr std::uint16_t kNoChip = 0x0F0F;  // a key of no chip

// Runs fn, which is handed a FIFO without a writer; false when fn was still waiting after 20 s (it is then
// released by opening the FIFO for writing).
inline bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& fn) {
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
  auto done = std::async(std::launch::async, fn);
  const bool prompt = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!prompt) {
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  done.get();
  ::unlink(fifo.c_str());
  return prompt;
}

inline McuPtr FindChip(std::uint16_t key) {
  for (const auto& m : Chips())
    if (m->GetTypeIndex() == key) return m;
  return nullptr;
}
inline std::uint16_t ModelOfKey(std::uint16_t key) {
  const McuPtr m = FindChip(key);
  return m ? m->model : 0xFFFF;
}

// A fresh folder for the test's files and settings; English texts.
class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/pf_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("FLASHDESK_HOME", (dir_ + "/home").c_str(), 1);
    platform::SetThreadUILanguage(platform::kLangEnglish);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    return Write(name, Bytes(text.begin(), text.end()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir_;
};

// The main dialog as a recorder.
class FakeHost : public ProgramFileHost {
 public:
  int mode = 0;
  std::uint16_t key = 0;
  FlashImageMembers members;
  WriterSettings writer;
  std::wstring path = L"No File Selected!", title;
  std::vector<std::string> calls;  // in order
  Bytes shown;
  std::vector<std::wstring> logs;
  std::vector<bool> logRed;

  int Mode() const override { return mode; }
  std::uint16_t TypeIndex() const override { return key; }
  void SetTypeIndex(std::uint16_t k) override {
    key = k;
    calls.push_back("SetTypeIndex");
  }
  FlashImageMembers& ImageMembers() override { return members; }
  WriterSettings& Writer() override { return writer; }
  std::wstring FilePath() const override { return path; }
  std::wstring FileTitle() const override { return title; }
  void ShowBox(const std::wstring& text, const std::wstring& caption, unsigned flags) override {
    calls.push_back("Box:" + platform::WideToUtf8(caption) + ":" + std::to_string(flags) + ":" +
                    platform::WideToUtf8(text));
  }
  void ShowProgramBox(const std::wstring& text, unsigned flags) override {
    calls.push_back("ProgramBox:" + std::to_string(flags) + ":" + platform::WideToUtf8(text));
  }
  void Log(const std::wstring& line, bool red) override {
    logs.push_back(line);
    logRed.push_back(red);
    calls.push_back(std::string(red ? "RedLog:" : "Log:") + platform::WideToUtf8(line));
  }
  void ResetFileChoice() override { calls.push_back("ResetFileChoice"); }
  void ResetReadBuffer() override { calls.push_back("ResetReadBuffer"); }
  void ShowWriteBuffer(const std::uint8_t* data, std::size_t size) override {
    shown.assign(data, data + size);
    calls.push_back("ShowWriteBuffer:" + std::to_string(size));
  }
  void ShowFileTexts(const std::wstring& checksum, const std::wstring& size) override {
    calls.push_back("Texts:" + platform::WideToUtf8(checksum) + "|" + platform::WideToUtf8(size));
  }
  void SetGenerateEnabled(bool enabled) override { calls.push_back(enabled ? "Generate:on" : "Generate:off"); }
  void StartToolQuery() override { calls.push_back("ToolQuery"); }
  McuPtr FindChip(std::uint16_t k) const override { return pftest::FindChip(k); }
  std::uint16_t ModelOfKey(std::uint16_t k) const override { return pftest::ModelOfKey(k); }

  // Chooses path as the open button does and loads it.
  bool Load(const std::string& file) {
    path = platform::Utf8ToWide(file);
    NoteChosenFileKind(file, members);
    return LoadProgramFile(*this, file);
  }
};

// Answers file dialogs with a fixed path (or cancels) and fails the test on any message box.
class DialogAnswerer : public platform::Services {
 public:
  DialogAnswerer() { previous_ = platform::SetServices(this); }
  ~DialogAnswerer() override { platform::SetServices(previous_); }
  std::optional<std::wstring> answer;
  std::vector<platform::FileDialogRequest> requests;
  int MessageBox(const platform::MessageBoxRequest& r) override {
    ADD_FAILURE() << "unexpected message box: " << platform::WideToUtf8(r.text);
    return platform::IDOK;
  }
  std::optional<std::wstring> FileDialog(const platform::FileDialogRequest& r) override {
    requests.push_back(r);
    return answer;
  }
  bool ShellOpen(const std::string&) override { return false; }
  bool StartProcess(const std::string&, const std::vector<std::string>&) override { return false; }
  void TerminateProgram(int) override {}

 private:
  platform::Services* previous_ = nullptr;
};

inline std::uint32_t TestByteSum(const Bytes& b, std::size_t n) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += b[i];
  return s + 2u * static_cast<std::uint32_t>(n) + 1u;
}

}  // namespace pftest
