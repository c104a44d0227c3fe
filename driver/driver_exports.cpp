// The driver's boundary: initialisation and host items, memory access and attributes, the serial pass-through,
// the setup dialog with the option string, and the flash-download steps (which report without target traffic).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/agdi.h"
#include "driver/driver_state.h"
#include "driver/host_io.h"
#include "driver/mem_shadow.h"
#include "driver/options.h"
#include "driver/reg_view.h"
#include "driver/run_control.h"
#include "driver/setup_dialog.h"
#include "driver/target_commands.h"
#include "driver/target_link.h"

namespace tgt {
namespace {

// Writable array, because HostCallback takes its argument as a non-const void pointer.
char kUnassemble[] = "U $\n";

// The flash hooks: the target is not programmed by this driver; every step succeeds.
int EnterProgMode() { return 0; }
int CheckDevID() { return 0; }
int EraseFlash() { return 0; }
int WriteToFlash(std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& failedAt) {
  failedAt = 0;
  return 0;
}
int VerifyFlash(std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& failedAt) {
  failedAt = 0;
  return 0;
}

// Sets the flag that makes SendText tag messages as flash text, so it has to run before
// InitDevFlash reports anything.
int InitProgrammer() {
  g_programming.store(true);
  return 0;
}

int ExitProgrammer() {
  g_programming.store(false);
  return 0;
}

int InitDevFlash() {
  if (EnterProgMode() != 0) {
    HostError("Programming failed. Device in programming socket does not response.");
    return 1;
  }
  if (CheckDevID() != 0) {
    HostError("Programming failed. This device is not supported");
    return 1;
  }
  if (g_driverOptions.load() & AGDI_OPT_ERASE) {
    if (EraseFlash() != 0) {
      HostError("Flash Erase failed.");
      return 1;
    }
    HostMessage("Flash Erase Done.\n");
  }
  return 0;
}

// Null asks for the first chunk, a chunk asks for its successor. Without a registered callback
// HostCallback yields 0, which becomes a null pointer and ends the caller's loop at once.
AgdiFlashChunk* NextChunk(AgdiFlashChunk* previous) {
  return reinterpret_cast<AgdiFlashChunk*>(HostCallback(AGDI_CB_FLASH_CHUNK, previous));
}

// The product is formed in 64 bits so that it does not overflow for large images: 768 of 1024
// bytes gives 76800 / 1024 = 75. Larger results are held at 100. The caller must exclude a total
// of 0.
int ChunkPercent(std::uint64_t done, std::uint32_t total) {
  return static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
}

// Programs and then verifies, each as the option word asks, with a separate walk over the host's
// chunks. A null chunk or one with count 0 ends a walk. A write failure returns before
// verification; a verify failure leaves through the common exit.
int FlashLoad() {
  const std::uint32_t options = g_driverOptions.load();
  int result = 0;
  if (options & AGDI_OPT_PROGRAM) {
    ProgressInit("Loading...");
    std::uint64_t written = 0;
    for (AgdiFlashChunk* c = NextChunk(nullptr); c != nullptr && c->count != 0; c = NextChunk(c)) {
      std::uint32_t failedAt = 0;
      result = WriteToFlash(c->start, c->bytes, c->count, failedAt);
      // This path returns early, so it must close the progress display and clear the programming
      // flag itself, after HostError has sent its text as flash text.
      if (result != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Flash Write Failed at %04X", failedAt);
        HostError(text);
        ProgressStop();
        ExitProgrammer();
        return result;
      }
      written += c->count;
      if (c->total != 0) ProgressSet(ChunkPercent(written, c->total));
    }
    ProgressSet(100);
    HostMessage("Flash Write Done: %d bytes programmed.\n", static_cast<int>(written));
    ProgressStop();
  }
  if (options & AGDI_OPT_VERIFY) {
    ProgressInit("Verifying...");
    std::uint64_t verified = 0;
    for (AgdiFlashChunk* c = NextChunk(nullptr); c != nullptr && c->count != 0; c = NextChunk(c)) {
      std::uint32_t failedAt = 0;
      result = VerifyFlash(c->start, c->bytes, c->count, failedAt);
      if (result != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Flash Verify Failed at %04X", failedAt);
        HostError(text);
        break;
      }
      verified += c->count;
      if (c->total != 0) ProgressSet(ChunkPercent(verified, c->total));
    }
    // A failed write has already returned, so a nonzero result here can only come from the verify
    // loop.
    if (result == 0) {
      ProgressSet(100);
      HostMessage("Flash Verify Done: %d bytes verified.\n", static_cast<int>(verified));
    }
  }
  // Reached also when neither option is set, so the programming flag set by the prepare step does
  // not outlive the load.
  ProgressStop();
  ExitProgrammer();
  return result;
}

// Clears the session flags first, so ConnectTarget does not run with those of an earlier session.
// The register view and the host command follow only when it returned 0; the history is reset
// either way.
int Initialise() {
  g_featureBits = 0;
  g_driverStopped.store(false);
  g_programming.store(false);
  // A new session starts without stale registers or a pending stop of the last one.
  g_regsValid.store(false);
  g_targetRunning.store(false);
  g_stopRequested.store(false);
  ResetRunControl();
  InitMemMap();
  const int rc = ConnectTarget();
  if (rc == 0) {
    InitRegView();
    HostCallback(AGDI_CB_COMMAND, kUnassemble);
  }
  ResetHistory();
  return rc;
}

// AG_Init returns this result without running SessionEndRule, so a stopped driver is handled here
// with the same disconnect and end message.
int ResetCommand() {
  if (g_driverStopped.load()) {
    DisconnectTarget();
    PostSessionEnd();
    return 0;
  }
  if (g_hostWindow.load() == nullptr) return 0;
  ResetTarget();
  g_regsValid.store(false);
  HostCallback(AGDI_CB_COMMAND, kUnassemble);
  ResetHistory();
  return 0;
}

// Stores the host's pointers as given, without copying what they point to, so the host must keep
// those objects alive. A zero window, callback or PC item counts as not registered.
int RegisterItem(std::uint16_t code, uintptr_t item) {
  switch (code) {
    case AG_INIT_HOST_WINDOW: g_hostWindow.store(reinterpret_cast<AgdiHostWindow*>(item)); return 0;
    case AG_INIT_BREAK_LIST: g_breakList.store(reinterpret_cast<AgdiBreakpoint**>(item)); return 0;
    case AG_INIT_HOST_PC: g_hostPc.store(reinterpret_cast<std::uint32_t*>(item)); return 0;
    case AG_INIT_HOST_MESSAGE: g_hostUserMessage.store(static_cast<std::uint32_t>(item)); return 0;
    case AG_INIT_HOST_CALLBACK: g_hostCallback.store(reinterpret_cast<AgdiCallback>(item)); return 0;
    case AG_INIT_FLASH_PREPARE:
      InitProgrammer();
      return InitDevFlash() != 0 ? 1 : 0;
    case AG_INIT_FLASH_LOAD: return FlashLoad();
    default: return 0;  // 0x309, 0x30B and the others: accepted
  }
}

}  // namespace
}  // namespace tgt

using namespace tgt;

extern "C" {

// Every branch but reset ends in SessionEndRule, so a stop flagged during the call still
// disconnects and tells the host.
AGDI_EXPORT int AG_Init(uint16_t code, uintptr_t item) {
  int result = 0;
  if (code == AG_INIT_CONNECT) {
    result = Initialise();
  } else if ((code & 0xFF00) == AG_INIT_FEATURE) {
    const int n = code & 0xFF;
    // Feature n is bit n - 1, so n = 3 reads bit 2; a number outside 1 to 7 answers 0.
    result = (n >= 1 && n <= 7) ? static_cast<int>((g_featureBits >> (n - 1)) & 1) : 0;
  } else if ((code & 0xFF00) == 0x300) {
    result = RegisterItem(code, item);
  } else if (code == AG_INIT_UNINIT) {
    ExitProgrammer();
    StopRunForSessionEnd();  // a running target would not answer the exit request
    // With the flag set, the SessionEndRule below disconnects again and posts the end message.
    g_driverStopped.store(true);
    DisconnectTarget();
  } else if (code == AG_INIT_RESET) {
    return ResetCommand();
  }
  SessionEndRule();
  return result;
}

// Refuses while the target runs, and ends the session if the driver was stopped. A null buffer is
// accepted only with count 0. The status of the access itself goes to addr->result.
AGDI_EXPORT uint32_t AG_MemAcc(uint16_t code, uint8_t* buffer, AgdiAddr* addr, uint32_t count) {
  if (g_targetRunning.load()) return AG_MEM_REFUSED;
  if (g_driverStopped.load()) {
    DisconnectTarget();
    PostSessionEnd();
    return AG_MEM_REFUSED;
  }
  if (g_hostWindow.load() == nullptr || addr == nullptr || (buffer == nullptr && count != 0)) return AG_MEM_REFUSED;
  uint32_t result = AG_MEM_OK;
  uint32_t access = 0;
  uint32_t address = addr->address;
  switch (code) {
    // Replaces the space byte with 0xFF and keeps bank and offset: 0x00021234 becomes 0xFF021234.
    case AG_MEM_READ_CODE: address = (address & 0x00FFFFFFu) | 0xFF000000u; [[fallthrough]];
    case AG_MEM_READ:
      access = ReadMemory(address, buffer, count);
      if (access != 0) result = AG_MEM_READ_FAILED;
      break;
    case AG_MEM_WRITE_CODE: address = (address & 0x00FFFFFFu) | 0xFF000000u; [[fallthrough]];
    case AG_MEM_WRITE:
      access = WriteMemory(address, buffer, count);
      if (access != 0) result = AG_MEM_WRITE_FAILED;
      break;
    default: return AG_MEM_UNKNOWN;
  }
  addr->result = access;
  SessionEndRule();
  return result;
}

// A null range or another code changes nothing and still returns 0. The pointer query hands out
// the address of the live shadow word, or null where no page exists.
AGDI_EXPORT uint32_t AG_MemAtt(uint16_t code, uint32_t attribute, AgdiAddr* range) {
  if (g_targetRunning.load() || g_driverStopped.load()) return 1;
  if (range != nullptr) {
    if (code == AG_MEMATT_MAP) {
      MapMemAttr(attribute, range->address, range->count);
      range->result = 0;
    } else if (code == AG_MEMATT_ATTR_PTR) {
      range->attribute = AttrPtr(range->address);
    }
  }
  SessionEndRule();
  return 0;
}

AGDI_EXPORT uint32_t AG_Serial(uint16_t code, uint32_t first, uint32_t second, uint32_t third) {
  if (code != 1) return 0;
  AgdiHostWindow* w = g_hostWindow.load();
  if (w == nullptr || w->send == nullptr) return 0;
  // The record lives on this stack frame, so the pointer sent below is valid only until send
  // returns.
  AgdiSerialArgs args{};
  args.first = first;
  args.second = second;
  args.third = third;
  w->send(w, g_hostUserMessage.load(), AGDI_MSG_SERIAL, reinterpret_cast<intptr_t>(&args));
  return 0;
}

AGDI_EXPORT int DllUv3Daz(int code, AgdiDriverBlock* block) {
  switch (code) {
    case DLL_CODE_CORE: return AGDI_CORE_8051;
    case DLL_CODE_VERSION: return 1;
    case DLL_CODE_SETUP: {
      if (block == nullptr) return 0;
      SetupPair pair{g_portNumber.load(), g_baud.load()};
      if (!RunSetupDialog(pair)) return 0;
      g_portNumber.store(pair.port);
      g_baud.store(pair.baud);
      if (block->option_out != nullptr) {
        const std::string text = FormatOptions(pair.port, pair.baud, g_driverOptions.load());
        // The host's buffer must hold at least AGDI_OPTION_OUT_MIN bytes; longer text is cut and
        // still terminated.
        std::snprintf(block->option_out, AGDI_OPTION_OUT_MIN, "%s", text.c_str());
      }
      return 1;
    }
    default: return 0;
  }
}

// Other codes leave the settings alone. A null block is parsed as no text, and the result replaces
// port, baud and option word together.
AGDI_EXPORT int EnumUv351(AgdiDriverBlock* block, int code) {
  if (code != ENUM_CODE_OPTIONS) return 0;
  const DriverOptions o = block != nullptr ? ParseOptions(block->options, sizeof block->options)
                                           : ParseOptions(nullptr, 0);
  g_portNumber.store(o.port);
  g_baud.store(o.baud);
  g_driverOptions.store(o.options);
  return AGDI_CORE_8051;
}

}  // extern "C"
