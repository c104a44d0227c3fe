/*
 * Keeps a copy of target memory in pages allocated on demand. An address yields a slot through
 * ShadowPageIndex and a position through ShadowIndexOf. ShadowMap creates pages, while storing,
 * invalidating, lookup and attribute access work only on pages already there. A byte can be served
 * once ShadowStore has set its valid bit. One non-recursive mutex guards the pages, so PageOf and
 * AllocPage expect the caller to hold it.
 */
#include "driver/mem_shadow.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "driver/driver_state.h"

namespace tgt {
namespace {

struct Page {
  std::unique_ptr<std::uint8_t[]> data;
  std::unique_ptr<std::uint16_t[]> attr;
};

std::mutex g_shadowMutex;
Page g_pages[kShadowSlots];

Page* PageOf(std::uint32_t address) {
  Page& p = g_pages[ShadowPageIndex(address)];
  return p.data ? &p : nullptr;
}

// Both blocks are installed together or not at all, which lets PageOf test data alone. A failed
// allocation leaves the slot empty and its memory uncached.
Page* AllocPage(std::uint32_t address) {
  Page& p = g_pages[ShadowPageIndex(address)];
  if (p.data) return &p;
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[kShadowPageSize]());
  std::unique_ptr<std::uint16_t[]> attr(new (std::nothrow) std::uint16_t[kShadowPageSize]());
  if (!data || !attr) return nullptr;
  p.data = std::move(data);
  p.attr = std::move(attr);
  return &p;
}

}  // namespace

// Spaces 0x01 and 0xFE share the slots from 0x100, so 0x01020000 gives 0x102. Space 0xF0 splits on
// bit 7 of the offset: 0x7F lies in the DATA page, 0x80 in the SFR page.
std::size_t ShadowPageIndex(std::uint32_t address) {
  switch (SpaceOf(address)) {
    case 0x01:
    case 0xFE: return kSlotXData + BankOf(address);
    case 0xF0: return (OffsetOf(address) & 0x80) ? kSlotSfr : kSlotData;
    case 0xF3: return kSlotData;
    default: return BankOf(address);
  }
}

std::size_t ShadowIndexOf(std::uint32_t address) {
  switch (SpaceOf(address)) {
    case 0xF0:
    case 0xF3:
    case 0xFE: return address & 0xFF;
    default: return address & 0xFFFF;
  }
}

void ShadowMap(std::uint32_t address, std::uint32_t count, std::size_t index, std::uint16_t attribute) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  Page* p = AllocPage(address);
  if (p == nullptr) return;
  // The range stops at the page end instead of running into the next bank. A word 0x800B mapped
  // with 6 becomes 6 | 0x8003 = 0x8007: the valid and access bits survive, the break mark goes.
  for (std::size_t i = index; i < kShadowPageSize && i - index < count; ++i)
    p->attr[i] = static_cast<std::uint16_t>(attribute | (p->attr[i] & kAttrKeep));
}

void ShadowStore(const std::uint8_t* bytes, std::uint32_t address, std::uint32_t count) {
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The page is looked up for each byte because a range can cross banks, as from 0x0100FFFF to
    // 0x01010000.
    const std::uint32_t a = address + i;
    if (Page* p = PageOf(a)) {
      const std::size_t k = ShadowIndexOf(a);
      p->data[k] = bytes[i];
      p->attr[k] |= kAttrValid;
    }
  }
}

void ShadowInvalidate(std::uint32_t address, std::uint32_t count) {
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = address + i;
    if (Page* p = PageOf(a)) p->attr[ShadowIndexOf(a)] &= static_cast<std::uint16_t>(~kAttrValid);
  }
}

int ShadowLookup(std::uint8_t* buffer, std::uint32_t address, std::uint32_t count) {
  const std::uint32_t options = g_driverOptions.load();
  switch (SpaceOf(address)) {
    case 0x01:
      if (!(options & AGDI_OPT_CACHE_XDATA)) return 0;
      break;
    case 0xF0:
      if (OffsetOf(address) & 0x80) return 0;  // SFRs are never served from the shadow
      break;
    case 0xF3:
      if (!(options & AGDI_OPT_CACHE_IDATA)) return 0;
      break;
    case 0xFF:
      if (!(options & AGDI_OPT_CACHE_CODE)) return 0;
      break;
    default: break;
  }
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  // The whole range is checked before any copying, so a miss leaves the buffer untouched.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = address + i;
    Page* p = PageOf(a);
    if (p == nullptr || !(p->attr[ShadowIndexOf(a)] & kAttrValid)) return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = address + i;
    buffer[i] = PageOf(a)->data[ShadowIndexOf(a)];
  }
  return 1;
}

std::uint16_t* ShadowAttrPage(std::uint32_t address) {
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  Page* p = PageOf(address);
  return p != nullptr ? p->attr.get() : nullptr;
}

std::uint16_t* AttrPtr(std::uint32_t address) {
  std::uint16_t* page = ShadowAttrPage(address);
  return page != nullptr ? page + (address & 0xFFFF) : nullptr;
}

bool AttrGet(std::uint32_t address, std::uint16_t& word) {
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  Page* p = PageOf(address);
  if (p == nullptr) return false;
  word = p->attr[address & 0xFFFF];
  return true;
}

// Clearing comes first, so a bit present in both masks ends up set.
bool AttrUpdate(std::uint32_t address, std::uint16_t clearBits, std::uint16_t setBits) {
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  Page* p = PageOf(address);
  if (p == nullptr) return false;
  std::uint16_t& w = p->attr[address & 0xFFFF];
  w = static_cast<std::uint16_t>((w & ~clearBits) | setBits);
  return true;
}

int MapMemAttr(std::uint32_t attribute, std::uint32_t address, std::uint32_t count) {
  const std::uint16_t attr = attribute == 0 ? 7 : static_cast<std::uint16_t>(attribute);
  ShadowMap(address, count, ShadowIndexOf(address), attr);
  return 0;
}

// The 0xF0 and 0xF3 calls land in the same page. No SFR page is created here, so SFR bytes are not
// stored unless the host maps that range.
void InitMemMap() {
  ShadowMap(0xF0000000u, 256, 0, 6);
  ShadowMap(0xF3000000u, 128, 128, 6);
  ShadowMap(0x01000000u, 65536, 0, 6);
  ShadowMap(0xFF000000u, 65536, 0, 3);
}

void FreeShadow() {
  std::lock_guard<std::mutex> lock(g_shadowMutex);
  for (Page& p : g_pages) {
    p.data.reset();
    p.attr.reset();
  }
}

}  // namespace tgt
