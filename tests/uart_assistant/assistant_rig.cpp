/*
 * Drives the assistant window as a user would while a simulated device answers on a
 * pseudo-terminal. Menu choices, clicks and typing go through the UI helpers, whereas each access
 * to the device goes through `pty.Inspect`. Waiting means running the window through `RunUntil`,
 * which tests a condition until it holds or the time is up. A test opens the port first, then
 * sends from either side and waits for the bytes to arrive.
 */
#include "tests/uart_assistant/assistant_rig.h"

#include <gtest/gtest.h>

namespace assistant_test {

AssistantRig::AssistantRig(unsigned deviceBaud, platform::LangId lang) : device(deviceBaud) {
  rig = std::make_unique<window_test::WindowRig>(window_test::Options(lang, "COM7=" + pty.SlavePath() + "\n"));
  EXPECT_TRUE(ui::drive::ChooseMenuItem(dlg(), ID_MODE_SERIAL_ASSISTANT));
}

AssistantRig::~AssistantRig() {
  // The window goes first, while the peer it is connected to still runs.
  rig.reset();
  pty.Stop();
}

bool AssistantRig::OpenPort(int baudIndex) {
  const int com7 = Panel(kPort).FindStringExact(-1, L"COM7");
  EXPECT_GE(com7, 0);
  ui::drive::SelectByUser(Panel(kPort), com7);
  ui::drive::SelectByUser(Panel(kBaud), baudIndex);
  ui::drive::Click(Panel(kOpen));
  return dlg().m_bPortOpen != 0;
}

void AssistantRig::Type(int id, const std::wstring& text, bool main) {
  ui::Control c = main ? Main(id) : Panel(id);
  c.SetWindowText(L"");
  ui::drive::TypeText(c, text);
}

Bytes AssistantRig::DeviceReceived() {
  Bytes b;
  pty.Inspect([&] { b = device.Received(); });
  return b;
}

std::vector<std::string> AssistantRig::DeviceViolations() {
  std::vector<std::string> v;
  pty.Inspect([&] { v = device.Violations(); });
  return v;
}

void AssistantRig::Transmit(Bytes bytes, unsigned delayMs) {
  pty.Inspect([&] { device.Transmit(std::move(bytes), delayMs); });
}

void AssistantRig::SetDeviceBaud(unsigned baud) {
  pty.Inspect([&] { device.SetBaud(baud); });
}

bool AssistantRig::WaitDeviceBytes(std::size_t n, int timeoutMs) {
  return rig->RunUntil([&] { return DeviceReceived().size() >= n; }, timeoutMs);
}

bool AssistantRig::WaitShown(std::uint64_t n, int timeoutMs) {
  // The count alone is not enough: bytes may be counted while their text still waits in a pending
  // update.
  return rig->RunUntil([&] { return panel().m_rx.BytesShown() >= n && !panel().m_rx.HasUpdate(); }, timeoutMs);
}

void AssistantRig::Run(int ms) {
  rig->RunUntil([] { return false; }, ms);
}

}  // namespace assistant_test
