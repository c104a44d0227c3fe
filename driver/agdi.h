/* The debugger host's side of libTgtlink.so: the records the host and the driver exchange, the codes, and the
 * twelve exported functions. A host written from this header alone can load and drive the library.
 *
 * Layout: records keep the field order and types of the host interface; pointers are the host's own size, so
 * on a 64-bit host the offsets after a pointer move. Packed records stay packed (the register-view items).
 * Integers are the host's byte order (little-endian on every supported machine).
 *
 * Threads: the host may call the exports from several threads; a stop request (AG_GoStep with
 * AG_GOSTEP_STOP) may arrive while another thread runs the target. The driver calls the host window's send and
 * message_box functions synchronously on the calling thread, and post for the session end. */
#ifndef TGTLINK_AGDI_H
#define TGTLINK_AGDI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TGTLINK_BUILD)
#define AGDI_EXPORT __attribute__((visibility("default")))
#else
#define AGDI_EXPORT
#endif

/* ---- The host window -------------------------------------------------------------------------------------
 * On this platform the host's window is a record of the host: the driver keeps the pointer registered with
 * AG_Init(AG_INIT_HOST_WINDOW, ...) and calls only these functions. Any of them may be NULL. */
typedef struct AgdiHostWindow AgdiHostWindow;
struct AgdiHostWindow {
  /* Delivers message msg at once (the driver waits for the return). lparam points to the driver's data, valid
   * only during the call. */
  intptr_t (*send)(AgdiHostWindow* self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  /* Queues message msg for later; must not call back into the driver before it returns. */
  void (*post)(AgdiHostWindow* self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  /* Shows a modal message box with an OK button owned by this window; returns when it is closed. Texts are
   * UTF-8. Without it the driver writes the text to its debug output. */
  void (*message_box)(AgdiHostWindow* self, const char* text, const char* caption);
  void* user; /* the host's own */
};

/* wparam codes of the driver's messages (msg = the id registered with AG_INIT_HOST_MESSAGE). */
enum {
  AGDI_MSG_SERIAL = 3,     /* sent; lparam: const AgdiSerialArgs* */
  AGDI_MSG_END = 5,        /* posted; lparam 0: end the debug session */
  AGDI_MSG_FLASH_TEXT = 6, /* sent; lparam: const char*, a text during the flash download (up to 2048 bytes) */
  AGDI_MSG_TEXT = 12       /* sent; lparam: const char*, a text at any other time */
};

/* The host callback: code and argument below; returns a pointer-sized value. */
typedef intptr_t (*AgdiCallback)(int code, void* arg);
enum {
  AGDI_CB_PROGRESS = 2,    /* arg: AgdiProgress* */
  AGDI_CB_REGVIEW = 3,     /* arg: AgdiRegView* (valid while the library is loaded) */
  AGDI_CB_COMMAND = 4,     /* arg: const char*, a command line for the host to run */
  AGDI_CB_FLASH_CHUNK = 15 /* arg: NULL or the previous AgdiFlashChunk*; returns the next AgdiFlashChunk* */
};

/* ---- AG_Init codes ---------------------------------------------------------------------------------------- */
enum {
  AG_INIT_CONNECT = 0x100,       /* initialise and connect; 0 connected, 1 failed */
  AG_INIT_FEATURE = 0x200,       /* + n (1..7): feature query */
  AG_INIT_ITEM_0309 = 0x309,     /* accepted, not used */
  AG_INIT_HOST_WINDOW = 0x30A,   /* item: AgdiHostWindow* */
  AG_INIT_ITEM_030B = 0x30B,     /* accepted, not used */
  AG_INIT_BREAK_LIST = 0x30E,    /* item: AgdiBreakpoint** (the host's pointer to its first breakpoint) */
  AG_INIT_HOST_PC = 0x30F,       /* item: uint32_t* receiving the tagged PC */
  AG_INIT_HOST_MESSAGE = 0x311,  /* item: the message id for AgdiHostWindow.send / post */
  AG_INIT_HOST_CALLBACK = 0x312, /* item: AgdiCallback */
  AG_INIT_FLASH_PREPARE = 0x313, /* prepare the flash download; 0 ok, 1 failed */
  AG_INIT_FLASH_LOAD = 0x314,    /* run the flash download; 0 ok */
  AG_INIT_UNINIT = 0x40C,        /* end the session */
  AG_INIT_RESET = 0x40D          /* reset the target */
};

/* ---- Addresses ----------------------------------------------------------------------------------------------
 * Target addresses are 32-bit: memory space in bits 24-31, bank in 16-23, offset in 0-15. */
enum {
  AGDI_SPACE_CODE = 0x00,
  AGDI_SPACE_XDATA = 0x01,
  AGDI_SPACE_DATA_SFR = 0xF0, /* DATA below offset 0x80, SFR from 0x80 */
  AGDI_SPACE_IDATA = 0xF3,
  AGDI_SPACE_PDATA = 0xFE, /* XDATA, shadowed by the low 8 bits of the offset */
  AGDI_SPACE_PC = 0xFF     /* code, as tagged in the PC: 0xFF000000 + pc */
};

/* The address record of AG_MemAcc, AG_MemAtt, AG_GoStep, AG_BpInfo and AG_BreakFunc. AG_MemAtt with
 * AG_MEMATT_ATTR_PTR replaces the address by a pointer to the address's attribute word. */
typedef struct AgdiAddr {
  union {
    uint32_t address;
    uint16_t* attribute;
  };
  uint32_t result; /* AG_MemAcc: the access result (0, or the failing address with top byte 0xFF) */
  uint32_t count;  /* AG_MemAtt: the byte count of the range */
} AgdiAddr;

enum { AG_MEM_READ = 1, AG_MEM_WRITE = 2, AG_MEM_WRITE_CODE = 3, AG_MEM_READ_CODE = 4 };
enum { AG_MEM_OK = 0, AG_MEM_REFUSED = 1, AG_MEM_READ_FAILED = 2, AG_MEM_UNKNOWN = 3, AG_MEM_WRITE_FAILED = 5 };
enum { AG_MEMATT_MAP = 1, AG_MEMATT_ATTR_PTR = 2 };

/* Attribute word bits. */
enum {
  AGDI_ATTR_VALID = 0x8000,  /* the shadow holds this byte */
  AGDI_ATTR_ACCESS = 0x0007, /* access bits of the host's memory map */
  AGDI_ATTR_BP = 0x0008,     /* execution breakpoint, enabled */
  AGDI_ATTR_BP_OFF = 0x0040  /* execution breakpoint, disabled */
};

/* ---- Breakpoints (records of the host) ------------------------------------------------------------------- */
enum {
  AGDI_BP_TYPE_MASK = 0x0F,
  AGDI_BP_EXEC = 0,
  AGDI_BP_COND = 1,
  AGDI_BP_ACCESS = 2,
  AGDI_BP_ENABLED = 0x10
};

typedef struct AgdiBreakpoint AgdiBreakpoint;
struct AgdiBreakpoint {
  AgdiBreakpoint* next;  /* NULL ends the list */
  uint32_t reserved0;    /* not used by the driver */
  uint32_t flags;        /* type in bits 0-3, AGDI_BP_ENABLED */
  uint32_t address;      /* tagged code address; its low 16 bits go to the target */
  uint8_t reserved1[24]; /* not used by the driver */
  uint32_t count;        /* stops when 1 (or 0), else the driver counts it down */
  uint8_t reserved2[8];  /* not used by the driver */
  const char* command;   /* command line run at the hit instead of stopping, or NULL */
};

enum { AG_GOSTEP_STOP = 1, AG_GOSTEP_STEP = 2, AG_GOSTEP_GO_TILL = 3, AG_GOSTEP_GO = 4 };

enum {
  AG_BPINFO_QUERY = 1,
  AG_BPINFO_DISABLE_ALL = 5,
  AG_BPINFO_KILL_ALL = 6,
  AG_BPINFO_QUERY2 = 7,
  AG_BPINFO_ENABLE = 8,
  AG_BPINFO_DISABLE = 9,
  AG_BPINFO_KILL = 10,
  AG_BPINFO_SET = 11,
  AG_BPINFO_NO_ATTR = (int)0x80000000u
};
enum { AG_BF_ADD = 1, AG_BF_KILL = 2, AG_BF_CHANGE = 4, AG_BF_ACCEPT = 5 };
enum { AG_HIST_NAVIGATE = 0, AG_HIST_ENTRY = 1, AG_HIST_BUILD = 3 };

/* ---- Registers --------------------------------------------------------------------------------------------- */
/* The value of AG_RegAcc and of the register view's write: byte registers in u8, DPTR as bytes[0] = DPL and
 * bytes[1] = DPH, the PC tagged in u32. */
typedef union AgdiRegValue {
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  uint8_t bytes[8];
} AgdiRegValue;

enum { AG_REG_READ = 1, AG_REG_WRITE = 2 };
enum { AG_REGID_R0 = 0, AG_REGID_ACC = 0x14, AG_REGID_DPTR = 0x18, AG_REGID_PC = 0x500 };
enum { AG_ALLREG_READ = 1, AG_ALLREG_WRITE = 2 };

#pragma pack(push, 1)
/* One group of the register view. */
typedef struct AgdiRegGroup {
  uint8_t desc;     /* 0 */
  uint8_t expanded; /* 1: shown open */
  const char* name;
} AgdiRegGroup;

/* One item of the register view (65 bytes). */
typedef struct AgdiRegItem {
  uint8_t desc;       /* 1 */
  uint8_t group;      /* 0 "Regs", 1 "Sys" */
  uint8_t reserved;   /* 0 */
  uint16_t id;        /* register id of the view */
  char name[18];
  uint8_t changed;    /* the value differs from the one shown before */
  uint8_t redraw;     /* the host should redraw the item */
  char text[32];      /* the value as shown */
  uint32_t last;      /* the value last shown */
  uint32_t scratch;   /* cleared at every formatting */
} AgdiRegItem;
#pragma pack(pop)

typedef void (*AgdiRegGetFn)(AgdiRegItem* item, uint32_t code);
typedef int (*AgdiRegSetFn)(AgdiRegItem* item, const AgdiRegValue* value);

/* Register-view codes of AgdiRegGetFn: a code 0x8nnnnnnn refreshes the view from the target, 0x4nnnnnnn does
 * nothing, any other formats the item. */
enum { AGDI_REGVIEW_REFRESH = (int)0x80000000u, AGDI_REGVIEW_IGNORE = 0x40000000 };

typedef struct AgdiRegView {
  int32_t group_count;
  int32_t item_count;
  const AgdiRegGroup* groups;
  AgdiRegItem* items;
  AgdiRegGetFn get;
  AgdiRegSetFn set;
} AgdiRegView;

/* ---- Other records ----------------------------------------------------------------------------------------- */
/* AGDI_MSG_SERIAL's data: AG_Serial's three arguments. */
typedef struct AgdiSerialArgs {
  uint32_t first;
  uint32_t second;
  uint8_t reserved[8];
  uint32_t third;
} AgdiSerialArgs;

/* AGDI_CB_PROGRESS's record. */
enum { AGDI_PROGRESS_START = 1, AGDI_PROGRESS_STOP = 2, AGDI_PROGRESS_SET = 3 };
typedef struct AgdiProgress {
  int32_t job;
  int32_t position; /* percent */
  int32_t minimum;  /* 0 */
  int32_t maximum;  /* 100 */
  const char* label;
} AgdiProgress;

/* AGDI_CB_FLASH_CHUNK's record, owned by the host. */
typedef struct AgdiFlashChunk {
  uint32_t start;
  uint32_t count; /* 0 ends the list */
  const uint8_t* bytes;
  uint32_t total; /* bytes in all chunks */
} AgdiFlashChunk;

/* The host's driver block of DllUv3Daz and EnumUv351 (only these fields are used). */
enum { AGDI_OPTION_TEXT_SIZE = 256, AGDI_OPTION_OUT_MIN = 64 };
typedef struct AgdiDriverBlock {
  uint8_t reserved0[20];
  char* option_out; /* the setup writes "-S%d -B%d -O%d" here (at least AGDI_OPTION_OUT_MIN bytes) */
  uint8_t reserved1[1300 - 20 - 4];
  char options[AGDI_OPTION_TEXT_SIZE]; /* option text, NUL-terminated within the field */
} AgdiDriverBlock;

enum { DLL_CODE_SETUP = 1, DLL_CODE_CORE = 2, DLL_CODE_VERSION = 100 };
enum { ENUM_CODE_OPTIONS = 2 };
enum { AGDI_CORE_8051 = 8051 };

/* Driver option bits ("-O"). */
enum {
  AGDI_OPT_CACHE_IDATA = 0x1,
  AGDI_OPT_CACHE_XDATA = 0x2,
  AGDI_OPT_CACHE_CODE = 0x4,
  AGDI_OPT_ERASE = 0x100,
  AGDI_OPT_PROGRAM = 0x200,
  AGDI_OPT_VERIFY = 0x400
};

/* ---- The exports ------------------------------------------------------------------------------------------ */
AGDI_EXPORT int AG_Init(uint16_t code, uintptr_t item);
AGDI_EXPORT uint32_t AG_MemAcc(uint16_t code, uint8_t* buffer, AgdiAddr* addr, uint32_t count);
AGDI_EXPORT uint32_t AG_MemAtt(uint16_t code, uint32_t attribute, AgdiAddr* range);
AGDI_EXPORT uint32_t AG_RegAcc(uint16_t code, uint32_t id, AgdiRegValue* value);
AGDI_EXPORT uint32_t AG_AllReg(uint16_t code, void* unused);
AGDI_EXPORT uint32_t AG_BpInfo(uint16_t code, AgdiAddr* addr);
AGDI_EXPORT AgdiBreakpoint* AG_BreakFunc(uint16_t code, uint16_t value, AgdiAddr* addr, AgdiBreakpoint* record);
AGDI_EXPORT int AG_GoStep(uint16_t code, uint32_t count, AgdiAddr* addr);
AGDI_EXPORT uint32_t AG_Serial(uint16_t code, uint32_t first, uint32_t second, uint32_t third);
AGDI_EXPORT uint32_t AG_HistFunc(int code, int index, int direction);
AGDI_EXPORT int DllUv3Daz(int code, AgdiDriverBlock* block);
AGDI_EXPORT int EnumUv351(AgdiDriverBlock* block, int code);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(AgdiRegItem) == 65, "register-view item is 65 bytes");
static_assert(sizeof(AgdiRegGroup) == 2 + sizeof(void*), "register-view group is packed");
static_assert(offsetof(AgdiRegItem, text) == 25 && offsetof(AgdiRegItem, last) == 57 &&
                  offsetof(AgdiRegItem, scratch) == 61,
              "register-view item layout");
static_assert(offsetof(AgdiSerialArgs, third) == 16, "serial arguments layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(AgdiBreakpoint, flags) == 8 && offsetof(AgdiBreakpoint, address) == 12 &&
                  offsetof(AgdiBreakpoint, count) == 40 && offsetof(AgdiBreakpoint, command) == 52,
              "breakpoint layout");
static_assert(offsetof(AgdiDriverBlock, option_out) == 20 && offsetof(AgdiDriverBlock, options) == 1300,
              "driver block layout");
#endif
#endif

#endif /* TGTLINK_AGDI_H */
