/*
 * Runs the ISP engine in memory: a test calls an engine entry point, the engine talks to the fake
 * dialog, and the dialog passes port calls and bytes to a virtual link with a simulated peer at
 * its other end. Bytes and hang-ups come back through callbacks set in the rig's constructor. Time
 * is virtual, so a started run needs RunToEnd to make progress. The engine keeps state in globals,
 * which the rig resets when it is built and destroyed, so two rigs must not live at once. Load a
 * program after building the rig, whose constructor empties the image.
 */
#include "tests/isp/isp_rig.h"

#include <algorithm>
#include <sstream>

#include "engine/flash_image.h"
#include "engine/mcu_catalogue.h"
#include "platform/lang.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

void PrintTo(const LoadNotice& n, std::ostream* os) {
  *os << "{kind " << static_cast<int>(n.kind) << ", \"" << platform::WideToUtf8(n.text) << "\", caption "
      << n.captionId << ", flags " << n.flags << (n.red ? ", red}" : "}");
}

namespace isp_test {

namespace {

McuPtr Chip(int index, const char* name, std::uint16_t model, std::uint16_t type, std::uint32_t flash,
            std::uint32_t eeprom = 0) {
  auto m = std::make_shared<MCU>(index, name, model, "Test Series");
  m->mcuType = type;
  m->flashSize = flash;
  m->eepromSize = eeprom;
  m->internalName = "INTERNAL" + std::to_string(index);
  return m;
}

}  // namespace

// Position matters: the low byte of a key is the index here, so 0x3505 is entry 5, the 64 KB chip.
// Append new chips at the end. The list is static because the rig hands its address to
// SetMainMcuList.
const McuList& TestCatalogue() {
  static const McuList list = {
      Chip(0, "PX10-8K", 0x0108, 0x000, 8192),   Chip(1, "PX11-16K", 0x1116, 0x100, 16384),
      Chip(2, "PY30-32K", 0x2032, 0x200, 32768), Chip(3, "PY31-18K", 0x3018, 0x300, 18432),
      Chip(4, "PY32-4K", 0x3204, 0x400, 4096),   Chip(5, "PY33-64K", 0x3364, 0x500, 65536),
      Chip(6, "PZ4A01", 0x4A01, 0x800, 131072),  Chip(7, "PX10-4K5", 0x0145, 0x000, 4096, 512),
  };
  return list;
}

// The two header-0xFF keys have no catalogue entry and are answered first. Capacity leaves out
// EEPROM, so kKey9000 gives 4096, and an unknown key gives 0, which leaves LoadProgram no room for
// a program.
ChipInfo InfoOf(std::uint16_t key) {
  if (key == kKey2748 || key == kKey2749) return {key, 0, 32768};
  for (const auto& m : TestCatalogue())
    if (m->GetTypeIndex() == key) return {key, m->model, m->flashSize};
  return {key, 0, 0};
}

Bytes TestImage(std::size_t n, unsigned seed) {
  static const Bytes awkward = {0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x00, 0x55, 0xAA};
  Bytes b(n);
  // A linear congruential generator on wrapping 32-bit arithmetic, so the same n and seed give the
  // same bytes again.
  std::uint32_t x = 0x12345678u * seed + 7;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<std::uint8_t>(x >> 16);
  }
  // A step of 97 shifts the pattern against the 128-byte blocks: the third copy starts at 194,
  // which is offset 66 of block 1. The inner bound cuts the last copy at the end of the image.
  for (std::size_t i = 0; i < n; i += 97)
    for (std::size_t j = 0; j < awkward.size() && i + j < n; ++j) b[i + j] = awkward[j];
  return b;
}

std::string Str(unsigned id) { return platform::WideToUtf8(platform::LoadResString(id)); }
std::string Line(unsigned id) { return "--> " + Str(id); }

LoadNotice TipBoxOf(unsigned textId, unsigned flags) {
  return {.kind = LoadNotice::Kind::kBox, .text = platform::LoadResString(textId), .captionId = kTextTip,
          .flags = flags};
}

LoadNotice ProgramBoxOf(unsigned textId, unsigned flags) {
  return {.kind = LoadNotice::Kind::kProgramBox, .text = platform::LoadResString(textId), .flags = flags};
}

// ---------------------------------------------------------------------------------------------------------

bool FakeDialog::OpenPortRaw(unsigned, unsigned b, char p, unsigned d, unsigned s) {
  g_serialError = false;  // as CSerialPort::OpenPort
  ++opens;
  return link->Open(b, p, d, s);
}

IspRunInputs FakeDialog::RunInputs() const {
  return {.portNumber = port, .portCount = portCount, .portConfigured = portConfigured, .parity = parity,
          .dataBits = dataBits, .stopBits = stopBits, .calibrateRc = calibrate != 0, .baud = baud,
          .baudSel = baudSel, .upgradeBaudSel = upgradeBaudSel, .typeIndex = typeIndex, .filePath = filePath,
          .mcuKey = mcuKey, .image = image, .writer = writer};
}

void FakeDialog::ClosePortRaw() {
  // Counted before the close, while IsOpen still tells; closing a closed link adds 0.
  drainedCloses += link->IsOpen();
  link->Close();
}

void FakeDialog::AbortPortRaw() {
  abortedCloses += link->IsOpen();
  link->Close();
}

bool FakeDialog::SendRaw(const std::uint8_t* bytes, std::size_t count) {
  if (link->Send(bytes, count)) return true;
  // A send with no open port, as the real port reports it.
  g_serialError = true;
  platform::MessageBox(platform::LoadResString(kTextSerialCommError), L"", platform::MB_OK);
  return false;
}

void FakeDialog::ReleaseProgramImage() {
  ++releases;
  g_flashImage.clear();
}

// ---------------------------------------------------------------------------------------------------------

std::unique_ptr<chipsim::BootloaderChip> MakeChip(std::uint16_t key, chipsim::ChipConfig extra) {
  const ChipInfo info = InfoOf(key);
  // The caller's settings are the base; family, key, model and size are then overwritten from the
  // selection key.
  chipsim::ChipConfig cfg = extra;
  cfg.family = (key == kKey2748 || key == kKey2749) ? 0x700 : (key & 0x0F00);
  cfg.key = (key == kKey2748 || key == kKey2749) ? key : 0;
  cfg.model = info.model;
  cfg.flashSize = info.capacity;
  if (cfg.key) cfg.syncBauds = {1200, 9600};
  return std::make_unique<chipsim::BootloaderChip>(cfg);
}

std::unique_ptr<chipsim::ProgrammerBox> MakeBox(std::uint16_t key) {
  const ChipInfo info = InfoOf(key);
  chipsim::ChipConfig cfg;
  cfg.family = key & 0x0F00;
  cfg.model = info.model;
  cfg.flashSize = info.capacity;
  return std::make_unique<chipsim::ProgrammerBox>(cfg);
}

std::unique_ptr<chipsim::Downloader800> MakeDownloader(chipsim::DownloaderConfig cfg) {
  cfg.model = InfoOf(kKey800).model;
  return std::make_unique<chipsim::Downloader800>(cfg);
}

Rig::Rig(std::unique_ptr<chipsim::Peer> peer, std::uint16_t key) : peer_(std::move(peer)), chip(InfoOf(key)) {
  platform::SetThreadUILanguage(platform::kLangEnglish);
  ResetIspGlobals();
  g_serialError = false;
  g_flashImage.clear();
  g_payloadLength = 0;
  g_bootSkipChecksum = 0;
  g_currentMcuName.clear();
  SetMainMcuList(&TestCatalogue());
  link = std::make_unique<chipsim::VirtualLink>(clock, *peer_);
  engine = std::make_unique<IspEngine>(dlg, timers, clock);
  dlg.link = link.get();
  dlg.engine = engine.get();
  dlg.typeIndex = key;
  // Reaches the engine through the rig when a byte arrives, so an engine rebuilt by UseTimers
  // receives them without a new callback.
  link->SetReceiver([this](std::uint8_t b) { engine->OnCommRxChar(b, static_cast<unsigned>(dlg.port)); });
  link->SetHangUpHandler([this] {
    g_serialError = true;
    engine->OnSerialFailure(SerialFailure::kHangUp);
  });
  clock.AdvanceBy(1000);  // time does not start at 0
}

Rig::~Rig() {
  // The engine goes before the link, which the dialog still points to.
  engine.reset();
  link.reset();
  SetMainMcuList(nullptr);
  ResetIspGlobals();
  g_serialError = false;
  g_flashImage.clear();
}

// The fault must be in place before the run starts. The rig's chip has to hold at least 9000
// bytes, which the 8 KB and 4 KB ones do not.
void Rig::StartProgramThatStallsMidBlocks() {
  chipsim::Fault f;
  f.kind = chipsim::Fault::Kind::kSilence;
  f.key = (dlg.typeIndex & 0x0F00) == 0x800 ? chipsim::LongKey(0x06) : chipsim::ShortKey(0x06);
  f.occurrence = 4;
  Peer<chipsim::Peer>().AddFault(f);
  LoadProgram(TestImage(9000, 8));
  engine->OnBnClickedButtonProgram();
}

void Rig::LoadProgram(const Bytes& program) {
  const bool f800 = (dlg.typeIndex & 0x0F00) == 0x800;
  const std::uint64_t capacity = chip.capacity;
  const std::size_t block = f800 ? kBlockSize512 : kBlockSize128;
  // The bytes behind the program stay 0xFF, like erased flash, and count in the whole-capacity
  // checksum below. The program must not be longer than the capacity, which is the size of this
  // buffer.
  g_flashImage.assign(capacity, 0xFF);
  std::copy(program.begin(), program.end(), g_flashImage.begin());
  g_payloadLength = program.size();
  auto& im = dlg.image;
  im.m_MaxFileLength = capacity;
  // Rounds up to whole blocks: 3000 bytes make (3000 + 127) / 128 = 24 blocks, a length of 3072.
  im.m_nProgramBlocks = static_cast<std::uint32_t>((program.size() + block - 1) / block);
  im.m_nProgramLength = static_cast<std::uint64_t>(im.m_nProgramBlocks) * block;
  im.m_nChecksum = f800 ? WordXorChecksum(g_flashImage.data(), g_flashImage.size(), program.size())
                        : ByteSumChecksum(g_flashImage.data(), capacity);
  im.m_nPayloadChecksum = ByteSumChecksum(g_flashImage.data(), program.size());
  // Sums from the end of the boot area to the padded end. The length is tested first because the
  // unsigned subtraction would wrap for a shorter program.
  g_bootSkipChecksum =
      f800 && im.m_nProgramLength > kBootAreaSize
          ? ByteSumChecksum(g_flashImage.data() + kBootAreaSize, im.m_nProgramLength - kBootAreaSize)
          : 0;
}

// ExpectCleanEnd goes on checking the rig's own timers, not those of this host.
void Rig::UseTimers(platform::TimerHost& host) {
  engine = std::make_unique<IspEngine>(dlg, host, clock);
  dlg.engine = engine.get();
}

bool Rig::RunToEnd(std::uint64_t limitMs, std::uint64_t settleMs) {
  // The result is fixed before the settling time, so a late change of state shows in
  // ExpectCleanEnd, not in the return value.
  const bool ended = clock.RunUntil([this] { return g_ispState == ISP_IDLE && !dlg.receiving; }, limitMs);
  clock.AdvanceBy(settleMs);
  return ended;
}

bool Rig::HasLine(const std::string& text, bool red) const {
  return std::any_of(dlg.log.begin(), dlg.log.end(), [&](const LoggedLine& l) { return l.text == text && l.red == red; });
}

bool Rig::HasText(const std::string& text) const { return CountText(text) > 0; }

int Rig::CountText(const std::string& text) const {
  return static_cast<int>(
      std::count_if(dlg.log.begin(), dlg.log.end(), [&](const LoggedLine& l) { return l.text == text; }));
}

std::vector<std::string> Rig::Texts() const {
  std::vector<std::string> t;
  for (const auto& l : dlg.log) t.push_back(l.text);
  return t;
}

std::string Rig::Dump() const {
  std::ostringstream s;
  for (const auto& l : dlg.log) s << (l.red ? "  [red] " : "        ") << l.text << "\n";
  s << "peer violations:\n";
  for (const auto& v : peer_->Violations()) s << "  " << v << "\n";
  return s.str();
}

// The port is checked twice, as the flag the engine sets and as the state of the link. EXPECT lets
// one call report several failures.
void Rig::ExpectCleanEnd() {
  EXPECT_EQ(g_ispState, ISP_IDLE) << Dump();
  EXPECT_FALSE(dlg.receiving);
  EXPECT_FALSE(dlg.portOpen);
  EXPECT_FALSE(link->IsOpen());
  EXPECT_FALSE(dlg.busy);
  EXPECT_TRUE(peer_->Violations().empty()) << Dump();
  for (unsigned id : {TIMER_ISP_SYNC, TIMER_ISP_BAUD_SWITCH, TIMER_ISP_BAUD_TEST, TIMER_DL_LINK})
    EXPECT_FALSE(timers.IsTimerSet(id)) << "timer " << id;
}

}  // namespace isp_test
