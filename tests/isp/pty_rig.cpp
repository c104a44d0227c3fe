/*
 * Drives the ISP engine through a real serial port object, a pseudo-terminal and a real-time loop.
 * The constructor resets the engine's globals, puts the peer behind a pseudo-terminal mapped to
 * COM7 and joins dialog and engine. LoadProgram then fills the flash image and its checksums, and
 * RunToEnd turns the loop while received bytes and port failures reach the engine through the
 * dialog. The destructor resets the globals again, as they outlive the rig.
 */
#include "tests/isp/pty_rig.h"

#include <fstream>
#include <sstream>

#include "engine/flash_image.h"
#include "engine/mcu_catalogue.h"
#include "platform/lang.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "res/string_ids.h"

namespace isp_test {

void PtyDialog::OnSerialFailure(SerialFailure what, unsigned) {
  if (what == SerialFailure::kSendWhileClosed) platform::MessageBox(platform::LoadResString(kTextSerialCommError), L"", platform::MB_OK);
  if (what == SerialFailure::kDriverError)
    platform::MessageBox(platform::LoadResString(kTextSerialDriverError), kSerialDriverErrorCaption, platform::MB_OK | platform::MB_ICONSTOP);
  // The engine hears of the failure whatever its kind, and only after the box above, if one was
  // shown, has returned.
  engine->OnSerialFailure(what);
}

PtyRig::PtyRig(std::unique_ptr<chipsim::Peer> peer, std::uint16_t key) : peer_(std::move(peer)), chip(InfoOf(key)) {
  platform::SetThreadUILanguage(platform::kLangEnglish);
  ResetIspGlobals();
  g_serialError = false;
  g_flashImage.clear();
  SetMainMcuList(&TestCatalogue());
  pty = std::make_unique<chipsim::PtyPeer>(*peer_);
  // The temporary stream is closed at the end of this statement, so the map is complete on disk
  // before port 7 can be opened.
  std::ofstream(home.path() + "/com_ports.map") << "COM7=" << pty->SlavePath() << "\n";
  engine = std::make_unique<IspEngine>(dlg, loop, platform::RealClock());
  dlg.engine = engine.get();
  dlg.typeIndex = key;
  dlg.port = 7;
}

PtyRig::~PtyRig() {
  // The port closes first, while the engine that its callbacks dereference and the terminal it is
  // attached to still exist.
  dlg.serial.ClosePort();
  engine.reset();
  pty.reset();
  SetMainMcuList(nullptr);
  ResetIspGlobals();
  g_serialError = false;
  g_flashImage.clear();
}

void PtyRig::LoadProgram(const Bytes& program) {
  // The same as the virtual rig: what the loader leaves behind.
  const bool f800 = (dlg.typeIndex & 0x0F00) == 0x800;
  const std::size_t block = f800 ? kBlockSize512 : kBlockSize128;
  g_flashImage.assign(chip.capacity, 0xFF);
  // The program must fit in chip.capacity, as the copy has no check of its own; bytes after it
  // stay 0xFF.
  std::copy(program.begin(), program.end(), g_flashImage.begin());
  g_payloadLength = program.size();
  auto& im = dlg.image;
  im.m_MaxFileLength = chip.capacity;
  // Rounds up to whole blocks: 1000 bytes in blocks of 128 give (1000 + 127) / 128 = 8 blocks,
  // hence a program length of 1024.
  im.m_nProgramBlocks = static_cast<std::uint32_t>((program.size() + block - 1) / block);
  im.m_nProgramLength = static_cast<std::uint64_t>(im.m_nProgramBlocks) * block;
  im.m_nChecksum = f800 ? WordXorChecksum(g_flashImage.data(), g_flashImage.size(), program.size())
                        : ByteSumChecksum(g_flashImage.data(), chip.capacity);
  im.m_nPayloadChecksum = ByteSumChecksum(g_flashImage.data(), program.size());
  g_bootSkipChecksum =
      f800 ? ByteSumChecksum(g_flashImage.data() + kBootAreaSize, im.m_nProgramLength - kBootAreaSize) : 0;
}

bool PtyRig::RunToEnd(int timeoutMs) {
  // An idle state is not enough: the dialog must have stopped receiving too. The result is false
  // when the time ran out first.
  return loop.RunUntil([this] { return g_ispState == ISP_IDLE && !dlg.receiving; }, timeoutMs);
}

std::string PtyRig::Dump() const {
  std::ostringstream s;
  for (const auto& l : dlg.log) s << (l.red ? "  [red] " : "        ") << l.text << "\n";
  return s.str();
}

}  // namespace isp_test
