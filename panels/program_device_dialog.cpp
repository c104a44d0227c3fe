/*
 * Programs a file into a chip from a dialog, with the work on a thread of its own. A press picks
 * the chip on the UI thread, disables the button and starts the worker, which reports through
 * posts. Its last post runs OnPressEnded, which joins the thread and enables the button again. A
 * close asked for during a run is held until that point.
 */
#include "panels/program_device_dialog.h"

#include <cstdarg>
#include <cstdio>

#include "engine/online_program.h"
#include "platform/text.h"

namespace {
constexpr int kComboSeries = 1000, kComboModel = 1003, kEditLog = 1012, kButtonProgram = 1015,
              kProgress = 1091;
}  // namespace

// The dialog as a press sees it: every call comes from the worker and is posted to the UI thread (dropped
// when the window is gone by then).
class ProgramDeviceDialog::PressHost : public RawProgramHost {
 public:
  explicit PressHost(ProgramDeviceDialog& dlg) : dlg_(dlg) {}
  void Log(const std::string& text) override {
    dlg_.Post([d = &dlg_, text] { d->Log("%s", text.c_str()); });
  }
  void SetProgress(int percent) override {
    dlg_.Post([d = &dlg_, percent] { d->GetDlgItem(kProgress).SetPos(percent); });
  }
  // Runs directly on the calling thread, since the caller needs the result; finder_, when set,
  // replaces the default search.
  std::shared_ptr<zk::ZEMRIKTool> FindProgrammer() override {
    return dlg_.finder_ ? dlg_.finder_() : RawProgramHost::FindProgrammer();
  }

 private:
  ProgramDeviceDialog& dlg_;
};

ProgramDeviceDialog::ProgramDeviceDialog(std::string target, std::string file)
    : ui::Dialog(108, nullptr), target_(std::move(target)), file_(std::move(file)) {
  MapCommand(kButtonProgram, &ProgramDeviceDialog::OnBnClickedProgram);
  MapNotify(kComboSeries, ui::CBN_SELCHANGE, &ProgramDeviceDialog::OnCbnSelchangeSeries);
}

// The worker uses this object and host_, so it must end before the members are destroyed; this
// blocks until a run is over.
ProgramDeviceDialog::~ProgramDeviceDialog() { JoinWorker(); }

bool ProgramDeviceDialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  closePending_ = false;
  groups_ = GroupMcusByFamily(GetMcuCatalogue());
  ui::ComboBox series = GetDlgItem(kComboSeries);
  // ChipToProgram uses the selected row as an index into groups_, so the rows must follow its
  // order.
  for (const auto& g : groups_) series.AddString(platform::Utf8ToWide(g.familyName));
  series.SetCurSel(0);
  FillModelCombo(0);
  GetDlgItem(kProgress).SetRange(0, 100);
  if (!FindMcuByName(target_)) Log("无效的芯片型号[%s]，请选择正确的芯片型号，单击“烧录”。", target_.c_str());
  return true;
}

void ProgramDeviceDialog::OnCbnSelchangeSeries() {
  const int sel = GetDlgItem(kComboSeries).GetCurSel();
  if (sel >= 0) FillModelCombo(sel);
}

void ProgramDeviceDialog::FillModelCombo(int group) {
  ui::ComboBox models = GetDlgItem(kComboModel);
  models.ResetContent();
  if (group < 0 || group >= static_cast<int>(groups_.size())) return;
  for (const auto& m : groups_[static_cast<size_t>(group)].mcus) models.AddString(platform::Utf8ToWide(m->GetName()));
  if (models.GetCount() > 0) models.SetCurSel(0);
}

// A known target name wins over the combos, whose selection counts only when the name is not
// found. Null when neither gives a chip.
McuPtr ProgramDeviceDialog::ChipToProgram() {
  if (McuPtr named = FindMcuByName(target_)) return named;
  const int group = GetDlgItem(kComboSeries).GetCurSel();
  const int model = GetDlgItem(kComboModel).GetCurSel();
  if (group < 0 || group >= static_cast<int>(groups_.size()) || model < 0) return nullptr;
  const auto& mcus = groups_[static_cast<size_t>(group)].mcus;
  return model < static_cast<int>(mcus.size()) ? mcus[static_cast<size_t>(model)] : nullptr;
}

void ProgramDeviceDialog::OnBnClickedProgram() {
  if (running_ || closePending_) return;
  // Assigning to a std::thread that is still joinable would terminate the process, and host_ must
  // not be replaced under a worker using it.
  JoinWorker();
  const McuPtr chip = ChipToProgram();
  host_ = std::make_unique<PressHost>(*this);
  running_ = true;
  GetDlgItem(kButtonProgram).EnableWindow(false);
  worker_ = std::thread([this, chip, target = target_, file = file_] {
    SetWorkerUiLanguage();
    const bool ok = ProgramRawFile(target, chip, file, *host_);
    // Posted, not called, because OnPressEnded joins this very thread and a thread cannot join
    // itself.
    Post([this, ok] { OnPressEnded(ok); });
  });
}

void ProgramDeviceDialog::OnPressEnded(bool programmed) {
  JoinWorker();
  programmed_ = programmed;
  running_ = false;
  GetDlgItem(kButtonProgram).EnableWindow(true);
  // closePending_ stays set, so a further press is refused until OnInitDialog clears it.
  if (closePending_) EndDialog(ui::IDCANCEL);
}

void ProgramDeviceDialog::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Takes the same path as cancelling, so OK also waits for a run to end.
void ProgramDeviceDialog::OnOK() { OnCancel(); }

void ProgramDeviceDialog::OnCancel() {
  // A press is never cut short: the chip would be left half written.
  if (running_) {
    closePending_ = true;
    return;
  }
  ui::Dialog::OnCancel();
}

void ProgramDeviceDialog::Log(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // A longer text is cut to 4095 bytes and a terminator while n reports the full length; an empty
  // text or a format error logs nothing.
  if (n <= 0) return;
  ui::Edit box = GetDlgItem(kEditLog);
  box.SetSel(-1, -1);
  box.ReplaceSel(platform::Utf8ToWide(buf));
}
