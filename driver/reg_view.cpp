/*
 * Shows the target's registers in the host's register view, takes edits from it, and answers
 * direct register calls. A refresh code makes RegViewGet read g_regs and copy it to g_viewRegs;
 * later calls format one item at a time from that copy. RegViewSet changes the copy and passes it
 * to SetRegs, while AG_AllReg and AG_RegAcc work on g_regs itself. Calls are turned away once the
 * driver has stopped.
 */
#include "driver/reg_view.h"

#include <cstdio>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/host_io.h"
#include "driver/target_link.h"

namespace tgt {

// Kept apart from g_regs so that the items of one refresh show values from the same reading, even
// if g_regs changes meanwhile.
RegBlock g_viewRegs{};

namespace {

// Register-view ids.
enum : std::uint16_t {
  kIdAcc = 16,
  kIdB = 17,
  kIdSp = 18,
  kIdDptr = 19,
  kIdPc = 20,
  kIdUnused21 = 21,
  kIdUnused22 = 22,
  kIdSpMax = 23,
  kIdPsw = 256,
  kIdPswFirst = 257,  // p, f1, ov, rs, f0, ac, cy
  kIdPswLast = 263,
  kIdEmpty = 264,
};

struct PswField {
  std::uint8_t mask;
  int shift;
};
// Indexed by id minus kIdPswFirst. With psw 0x98, id 260 (rs) gives (0x98 & 0x18) >> 3 = 3 and id
// 263 (cy) gives 1.
constexpr PswField kPswFields[7] = {{0x01, 0}, {0x02, 1}, {0x04, 2}, {0x18, 3}, {0x20, 5}, {0x40, 6}, {0x80, 7}};

const AgdiRegGroup kGroups[2] = {{0, 1, "Regs"}, {0, 1, "Sys"}};

AgdiRegItem Item(std::uint8_t group, std::uint16_t id, const char* name) {
  AgdiRegItem item{};
  item.desc = 1;
  item.group = group;
  item.id = id;
  // The item starts zeroed and the last byte of the name is not written, so a longer name is cut
  // and still ends in NUL.
  std::strncpy(item.name, name, sizeof item.name - 1);
  return item;
}

// RegViewGet and RegViewSet go by an item's id, not its place here; the item count in g_regView
// must match this array.
AgdiRegItem g_items[23] = {
    Item(0, 0, "r0"),           Item(0, 1, "r1"),      Item(0, 2, "r2"),       Item(0, 3, "r3"),
    Item(0, 4, "r4"),           Item(0, 5, "r5"),      Item(0, 6, "r6"),       Item(0, 7, "r7"),
    Item(1, kIdAcc, "a"),       Item(1, kIdB, "b"),    Item(1, kIdSp, "sp"),   Item(1, kIdSpMax, "spmax"),
    Item(1, kIdDptr, "dptr"),   Item(1, kIdPc, "PC  $"), Item(1, kIdPsw, "psw"), Item(1, 257, "p"),
    Item(1, 258, "f1"),         Item(1, 259, "ov"),    Item(1, 260, "rs"),     Item(1, 261, "f0"),
    Item(1, 262, "ac"),         Item(1, 263, "cy"),    Item(1, kIdEmpty, ""),
};

// The text shows the low 16 bits, but the comparison uses the full value: 0xFF000123 prints as
// 0x0123. A new PC asks for a redraw without setting changed, unlike the other registers.
void FormatPc(AgdiRegItem* item) {
  const std::uint32_t v = g_viewRegs.pc;
  if (v == item->last && item->text[0] != '\0') {
    item->changed = 0;
    return;
  }
  std::snprintf(item->text, sizeof item->text, "0x%04x", v & 0xFFFF);
  item->redraw = 1;
  item->changed = 0;
  item->last = v;
  item->scratch = 0;
}

}  // namespace

AgdiRegView g_regView{2, 23, kGroups, g_items, &RegViewGet, &RegViewSet};

void InitRegView() { HostCallback(AGDI_CB_REGVIEW, &g_regView); }

void RegViewGet(AgdiRegItem* item, std::uint32_t code) {
  if (g_driverStopped.load()) {
    SessionEndRule();
    return;
  }
  if (code >= 0x40000000u && code <= 0x4FFFFFFFu) return;
  if (code >= 0x80000000u && code <= 0x8FFFFFFFu) {
    {
      LinkLock lock;  // a go on another thread may be writing the block
      // Returns without reading when the block is marked valid or the target runs; the copy then
      // shows the values held so far.
      GetRegs();
      CopyRegBlock(g_viewRegs, g_regs);
      StoreHostPc(g_viewRegs.pc);
    }
    SessionEndRule();
    return;
  }
  if (item == nullptr) return;
  item->redraw = 0;
  const std::uint16_t id = item->id;
  std::uint32_t v = 0;
  const char* format = nullptr;
  if (id <= 7) {
    v = g_viewRegs.r[id];
    format = "0x%02x";
  } else if (id >= kIdPswFirst && id <= kIdPswLast) {
    const PswField f = kPswFields[id - kIdPswFirst];
    v = (g_viewRegs.psw & f.mask) >> f.shift;
    format = "%d       ";
  } else {
    switch (id) {
      case kIdAcc: v = g_viewRegs.acc; format = "0x%02x"; break;
      case kIdB: v = g_viewRegs.b; format = "0x%02x"; break;
      case kIdSp: v = g_viewRegs.sp; format = "0x%02x"; break;
      case kIdSpMax: v = g_viewRegs.spmax; format = "0x%02x"; break;
      case kIdPsw: v = g_viewRegs.psw; format = "0x%02x"; break;
      case kIdDptr: v = (static_cast<std::uint32_t>(g_viewRegs.dph) << 8) | g_viewRegs.dpl; format = "0x%04x"; break;
      case kIdPc: FormatPc(item); return;
      case kIdUnused21:
      case kIdUnused22: return;
      default: break;  // value 0, text unchanged
    }
  }
  const std::uint32_t last = item->last;
  // An empty text is formatted even if v equals last; otherwise a register that starts at 0 would
  // stay blank.
  if (format != nullptr && (v != last || item->text[0] == '\0'))
    std::snprintf(item->text, sizeof item->text, format, static_cast<unsigned>(v));
  // If acc goes from 0x12 to 0x34 and stays there, this call sets changed and redraw, the next
  // clears changed and redraws once more, and the one after leaves redraw at 0.
  if (v != last) {
    item->changed = 1;
    item->redraw = 1;
  } else if (item->changed) {
    item->changed = 0;
    item->redraw = 1;
  }
  item->last = v;
  item->scratch = 0;
}

// Returns 1 when the target took the edit, and 0 when it was refused, the target runs or the id
// cannot be edited, as with spmax.
int RegViewSet(AgdiRegItem* item, const AgdiRegValue* value) {
  if (g_driverStopped.load() || g_targetRunning.load() || item == nullptr || value == nullptr) return 0;
  const std::uint16_t id = item->id;
  if (id <= 7) {
    g_viewRegs.r[id] = value->u8;
  } else if (id >= kIdPswFirst && id <= kIdPswLast) {
    const PswField f = kPswFields[id - kIdPswFirst];
    // The mask keeps an oversized value out of the neighbouring bits: rs = 5 gives 0x28 & 0x18 =
    // 0x08, so rs becomes 1.
    g_viewRegs.psw = static_cast<std::uint8_t>((g_viewRegs.psw & ~f.mask) | ((value->u8 << f.shift) & f.mask));
  } else {
    switch (id) {
      case kIdAcc: g_viewRegs.acc = value->u8; break;
      case kIdB: g_viewRegs.b = value->u8; break;
      case kIdSp: g_viewRegs.sp = value->u8; break;
      case kIdDptr:
        g_viewRegs.dpl = value->bytes[0];
        g_viewRegs.dph = value->bytes[1];
        break;
      case kIdPc: g_viewRegs.pc = 0xFF000000u + value->u16; break;
      case kIdPsw: g_viewRegs.psw = value->u8; break;
      default: return 0;
    }
  }
  const int failed = SetRegs(g_viewRegs);
  SessionEndRule();
  return failed != 0 ? 0 : 1;
}

}  // namespace tgt

using namespace tgt;

extern "C" {

// Returns 0 when done, 1 when the target runs, the driver has stopped or a write was refused, and
// 3 for an unknown code.
AGDI_EXPORT uint32_t AG_AllReg(uint16_t code, void* unused) {
  if (g_targetRunning.load() || g_driverStopped.load()) return 1;
  uint32_t result = 0;
  switch (code) {
    case AG_ALLREG_READ: GetRegs(); break;
    case AG_ALLREG_WRITE:
      // A write the target refused is no success, and leaves the block to be read again.
      if (SetRegs(g_regs) == 0)
        g_regsValid.store(true);
      else
        result = 1;
      break;
    default: result = 3; break;
  }
  SessionEndRule();
  return result;
}

AGDI_EXPORT uint32_t AG_RegAcc(uint16_t code, uint32_t id, AgdiRegValue* value) {
  if (g_targetRunning.load() || g_driverStopped.load()) return 1;
  // Other codes do not use value, so they may pass null and get 3 below.
  if (value == nullptr && (code == AG_REG_READ || code == AG_REG_WRITE)) return 1;
  uint32_t result = 0;
  switch (code) {
    case AG_REG_READ: {
      LinkLock lock;  // a go on another thread may be writing the block
      GetRegs();
      if (id <= 7) {
        value->u8 = g_regs.r[id];
      } else if (id == AG_REGID_ACC) {
        value->u8 = g_regs.acc;
      } else if (id == AG_REGID_DPTR) {
        // Low byte first: DPTR 0x1234 gives the bytes 0x34, 0x12.
        value->bytes[0] = g_regs.dpl;
        value->bytes[1] = g_regs.dph;
      } else if (id == AG_REGID_PC) {
        value->u32 = g_regs.pc;
      }
      break;
    }
    case AG_REG_WRITE: {
      LinkLock lock;
      int failed = 0;
      if (id <= 7) {
        g_regs.r[id] = value->u8;
        failed = SetRegs(g_regs);
      } else if (id == AG_REGID_ACC) {
        g_regs.acc = value->u8;
        // SetRegs sends the block's pc and special registers together, so a change of acc alone
        // rewrites the others from g_regs.
        failed = SetRegs(g_regs);
      } else if (id == AG_REGID_DPTR) {
        g_regs.dpl = value->bytes[0];
        g_regs.dph = value->bytes[1];
        failed = SetRegs(g_regs);
      } else if (id == AG_REGID_PC) {
        // SetPC stores the new value in g_regs before the target answers, which is why a refusal
        // has to clear the valid mark.
        failed = SetPC(value->u32);
        if (failed == 0)
          g_pcCopy.store(value->u32);
        else
          g_regsValid.store(false);  // the block holds a PC the target refused
      } else {
        return 0;
      }
      // A write the target refused is reported as not done.
      if (failed != 0) result = 1;
      break;
    }
    default:
      SessionEndRule();
      return 3;
  }
  SessionEndRule();
  return result;
}

}  // extern "C"
