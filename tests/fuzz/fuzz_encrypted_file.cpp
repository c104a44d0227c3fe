// ReadEncryptedProgramFile and the .zkb / .zkp loader over arbitrary files. The first 256 input bytes are the
// plain header: the target enciphers them, so the fuzzer reaches the checks behind the magic.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/tea.h"
#include "engine/encrypted_file.h"
#include "engine/program_file_loader.h"

namespace {

std::string g_dir;

McuPtr TestChip(std::uint16_t key) {
  // Any key names a chip whose model is the key itself and whose flash is the class's capacity.
  auto m = std::make_shared<MCU>(key & 0xFF, "FUZZ", key, "Fuzz family");
  m->mcuType = key & 0x0F00;
  m->flashSize = 8192;
  return m;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_encrypted_file_XXXXXX";
  if (::mkdtemp(tmpl)) g_dir = tmpl;
  ::setenv("FLASHDESK_HOME", (g_dir + "/home").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  TeaEncrypt(bytes.data(), std::min<std::size_t>(bytes.size(), kProgramFileHeaderSize), kToolTeaKey);
  for (const char* name : {"/f.zkb", "/f.zkp"}) {
    const std::string path = g_dir + name;
    WriteFile(path, bytes);
    ProgramFileInfo info;
    if (ReadEncryptedProgramFile(path, info, [](std::uint16_t key) { return key; }) &&
        info.body.size() != info.data_length)
      __builtin_trap();
    for (int mode : {0, 1}) {
      ProgramLoadRequest r;
      r.path = path;
      r.kind = ProgramFileKindOf(path);
      r.mode = mode;
      r.typeIndex = 0;
      r.previousCapacity = 8192;
      r.findChip = TestChip;
      r.modelOfKey = [](std::uint16_t key) { return key; };
      const ProgramLoadOutcome out = LoadProgramFileCore(r);
      if (out.ok && (!out.image || out.image->flashImage.size() < out.image->capacity)) __builtin_trap();
    }
  }
  return 0;
}
