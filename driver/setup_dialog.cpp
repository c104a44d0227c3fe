/*
 * Lets the user pick the serial port and baud in a modal dialog and writes the choice into the
 * caller's SetupPair. RunSetupDialog builds the dialog around the pair, OnInitDialog fills the
 * lists and selects the matching entries, and OnOK turns the selected entries back into numbers.
 * List positions carry the meaning: a port entry is its own number, and a baud entry indexes
 * kBauds.
 */
#include "driver/setup_dialog.h"

#include <string>

#include "platform/debug.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/dialog.h"

namespace tgt {
namespace {

constexpr int kTemplate = 1007;
constexpr int kIdPort = 1009;
constexpr int kIdBaud = 1010;
constexpr int kIdCacheData = 1013;
constexpr int kIdCacheXData = 5001;
constexpr int kIdCacheCode = 5002;
constexpr int kDefaultPortEntry = 1;
constexpr int kBauds[8] = {9600, 19200, 38400, 57600, 115200, 256000, 460800, 921600};

class DlgUart : public ui::Dialog {
 public:
  explicit DlgUart(SetupPair& pair) : ui::Dialog(kTemplate, nullptr), pair_(pair) {}

  void DoDataExchange(ui::DataExchange& dx) override {
    ui::DDX_Control(dx, kIdBaud, m_comboBaud);
    ui::DDX_Control(dx, kIdPort, m_comboPort);
    ui::DDX_Check(dx, kIdCacheData, m_cacheData);
    ui::DDX_Check(dx, kIdCacheXData, m_cacheXData);
    ui::DDX_Check(dx, kIdCacheCode, m_cacheCode);
  }

  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    for (int i = 0; i < kSetupPortEntries; ++i) m_comboPort.AddString(L"COM" + std::to_wstring(i));
    for (int b : kBauds) m_comboBaud.AddString(std::to_wstring(b));
    // This is entry 8, for which SetupBaudOfEntry gives 0, so OnOK keeps the old baud.
    m_comboBaud.AddString(L"");
    m_comboBaud.SetCurSel(kSetupDefaultBaudEntry);
    m_comboPort.SetCurSel(kDefaultPortEntry);
    // A port outside 0 to 21 leaves COM1 selected.
    if (pair_.port >= 0 && pair_.port < kSetupPortEntries) m_comboPort.SetCurSel(pair_.port);
    // A baud not in the list, such as 1200, shows entry 3 (57600), and OK then stores 57600.
    m_comboBaud.SetCurSel(SetupEntryOfBaud(pair_.baud));
    return true;
  }

  void OnOK() override {
    const int port = m_comboPort.GetCurSel();
    // A negative index means no selection; the old port then stays.
    if (port >= 0) pair_.port = port;
    const int baud = SetupBaudOfEntry(m_comboBaud.GetCurSel());
    if (baud != 0) pair_.baud = baud;
    ui::Dialog::OnOK();
  }

  void OnCancel() override { ui::Dialog::OnCancel(); }

 private:
  // The caller's object, which must outlive the dialog. It is written in OnOK alone, so a cancel
  // leaves it unchanged.
  SetupPair& pair_;
  ui::Control m_comboBaud;
  ui::Control m_comboPort;
  int m_cacheData = 0;
  int m_cacheXData = 0;
  int m_cacheCode = 0;
};

}  // namespace

int SetupBaudOfEntry(int index) { return index >= 0 && index < 8 ? kBauds[index] : 0; }

int SetupEntryOfBaud(int baud) {
  for (int i = 0; i < 8; ++i)
    if (kBauds[i] == baud) return i;
  return kSetupDefaultBaudEntry;
}

bool RunSetupDialog(SetupPair& pair) {
  // The library never creates the toolkit's application object: the host owns it and its GUI thread.
  if (!ui::ApplicationRunning()) {
    platform::DebugOutput("Tgtlink: the setup dialog needs the host's GUI application\n");
    return false;
  }
  DlgUart dlg(pair);
  return dlg.DoModal() == ui::IDOK;
}

}  // namespace tgt
