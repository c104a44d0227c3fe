// The ISP panel's online road: the starters of online program and verify through the USB programmer and the
// host through which their workers reach the main window. The runs themselves are in engine/online_program.cpp.
#include <memory>
#include <string>

#include "device/common_helpers.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "engine/online_program.h"
#include "panels/panel_host.h"
#include "panels/updata_mode_dlg.h"
#include "platform/services.h"
#include "platform/ui/control.h"
#include "res/string_ids.h"

namespace {

// Everything a worker wants of the windows is posted to the UI thread; a post to a window that is gone is
// dropped. The worker never waits for the UI thread.
class MainDlgRunHost : public OnlineRunHost {
 public:
  MainDlgRunHost(PanelHost& dlg, CUpdataModeDlg& panel) : dlg_(dlg), panel_(panel) {}

  void Log(const std::string& line, bool red) override {
    PanelHost* d = &dlg_;
    // The colour is chosen on the thread that writes the line, immediately before it.
    dlg_.MainWindow().Post([d, line, red] {
      g_logLineColor = red ? 1 : 0;
      d->LogPrintf("%s", line.c_str());
    });
  }
  void EnterBusyUi() override {
    PanelHost* d = &dlg_;
    dlg_.MainWindow().Post([d] { d->EnterBusyUi(); });
  }
  void RestoreIdleUi() override {
    PanelHost* d = &dlg_;
    dlg_.MainWindow().Post([d] { d->RestoreIdleUi(); });
  }
  void SetMainProgressPos(int pos) override {
    PanelHost* d = &dlg_;
    dlg_.MainWindow().Post([d, pos] { d->Progress().SetPos(pos); });
  }
  void ShowTargetPowerOff() override {
    CUpdataModeDlg* p = &panel_;
    dlg_.MainWindow().Post([p] {
      p->m_btnPower.SetIcon(p->m_hIconOff);
      p->m_btnPower.SetWindowText(LoadCString(kTextPowerOn));
    });
  }
  void ShowVersionTooLow() override {
    dlg_.MainWindow().Post([] {
      platform::MessageBox(LoadCString(kTextVersionTooLow), LoadCString(kTextTip),
                           platform::MB_OK | platform::MB_ICONWARNING);
    });
  }

 private:
  PanelHost& dlg_;
  CUpdataModeDlg& panel_;
};

// The main dialog's state a run reads, taken now on the UI thread (the worker never reads the dialog).
OnlineRunInputs TakeRunInputs(PanelHost& host) {
  const FlashImageMembers& d = host.ImageMembers();
  const WriterSettings& w = host.Writer();
  OnlineRunInputs in;
  in.typeIndex = static_cast<std::uint16_t>(host.McuTypeIndex());
  in.chip = FindMcuByTypeIndex(host.McuCatalogue(), in.typeIndex);
  in.flashImage = g_flashImage;
  in.maxFileLength = d.m_MaxFileLength;
  in.programLength = d.m_nProgramLength;
  in.payloadLength = g_payloadLength;
  in.checksum = d.m_nChecksum;
  in.zkbFile = d.m_bZkbFile != 0;
  in.zkpFile = d.m_bZkpFile != 0;
  in.encrypt_file_id = w.encrypt_file_id;
  in.write_limit_num_enable = w.write_limit_num_enable;
  in.write_num_max = w.write_num_max;
  in.writer_ID_limit_enable = w.writer_ID_limit_enable;
  in.write_id_num = w.write_id_num;
  in.flashAllErase = flash_all_erase_en != 0;
  return in;
}

enum class RunKind { kProgram, kVerify };

// The press is refused while the previous worker still ends (just after Cancel): said in red, nothing changed.
void SayPreviousRunEnding(PanelHost& d) {
  g_logLineColor = 1;
  d.LogPrintf("--> %s", LoadStdString(kTextPreviousRunEnding).c_str());
}

void StartUsbRun(CUpdataModeDlg& panel, RunKind kind) {
  PanelHost& d = MainHost();
  UsbRunControl& control = panel.m_usbRun;
  if (control.WorkerRunning()) return SayPreviousRunEnding(d);
  if (!d.ReloadProgramFile()) return;
  auto host = std::make_shared<MainDlgRunHost>(d, panel);
  const bool started = control.Start([in = TakeRunInputs(d), host, &control, kind] {
    SetWorkerUiLanguage();
    if (kind == RunKind::kProgram) {
      ProgramOverUsb(in, control.m_bUsbRunning, *host);  // UsbProgramThreadProc
    } else {
      VerifyOverUsb(in, control.m_bUsbRunning, *host);   // UsbVerifyThreadProc
    }
  });
  if (!started) return SayPreviousRunEnding(d);
  // The worker's posts reach the progress bar only after this handler returns.
  d.Progress().SetRange(0, 100);
}

}  // namespace

void StartUsbProgram(CUpdataModeDlg& panel) { StartUsbRun(panel, RunKind::kProgram); }

void StartUsbVerify(CUpdataModeDlg& panel) { StartUsbRun(panel, RunKind::kVerify); }
