#pragma once
// The ISP engine through the real CSerialPort on a pseudo-terminal, in real time, against a simulated peer
// on the terminal's other side.
#include <memory>

#include "device/serial_port.h"
#include "tests/isp/isp_rig.h"
#include "tests/isp/real_loop.h"
#include "tests/sim/chips/pty_peer.h"

namespace isp_test {

class PtyDialog : public FakeDialog, public SerialPortOwner {
 public:
  explicit PtyDialog(RealLoop& loop) : loop_(loop) {}
  bool OpenPortRaw(unsigned p, unsigned b, char par, unsigned d, unsigned s) override {
    ++opens;
    return serial.OpenPort(this, p, b, par, d, s, EV_RXCHAR | EV_RXFLAG);
  }
  void ClosePortRaw() override { serial.ClosePort(); }
  void AbortPortRaw() override { serial.AbortPort(); }
  bool SendRaw(const std::uint8_t* bytes, std::size_t n) override { return serial.SendBytes(bytes, n); }
  void OnSerialMessage(unsigned msg, unsigned wParam, unsigned port) override {
    if (msg == WM_SERIAL_RX_BYTE) engine->OnCommRxChar(static_cast<std::uint8_t>(wParam), port);
  }
  void OnSerialFailure(SerialFailure what, unsigned) override;
  void PostToOwner(std::function<void()> task) override { loop_.Post(std::move(task)); }

  CSerialPort serial;

 private:
  RealLoop& loop_;
};

class PtyRig {
 public:
  explicit PtyRig(std::unique_ptr<chipsim::Peer> peer, std::uint16_t key);
  ~PtyRig();
  void LoadProgram(const Bytes& program);
  // Runs until the run has ended or timeoutMs passed.
  bool RunToEnd(int timeoutMs = 60000);
  // Stops the peer's thread, so that the peer may be read.
  void StopPeer() { pty->Stop(); }
  std::string Dump() const;
  bool HasLineIn(const std::string& text) const { return CountIn(text) > 0; }
  int CountIn(const std::string& text) const {
    int n = 0;
    for (const auto& l : dlg.log) n += l.text == text;
    return n;
  }

  template <class P>
  P& Peer() { return static_cast<P&>(*peer_); }

  test::TempHome home;
  test::Answerer answer;
  RealLoop loop;
  PtyDialog dlg{loop};
  std::unique_ptr<chipsim::Peer> peer_;
  std::unique_ptr<chipsim::PtyPeer> pty;
  std::unique_ptr<IspEngine> engine;
  ChipInfo chip;
};

}  // namespace isp_test
