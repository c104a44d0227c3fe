#include "panels/program_device_dialog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/text.h"

ProgramDeviceDialog::ProgramDeviceDialog(std::string target, std::string file)
    : ui::Dialog(108, nullptr), target_(std::move(target)), file_(std::move(file)) {
  MapCommand(1015, &ProgramDeviceDialog::OnBnClickedProgram);
  MapNotify(1000, ui::CBN_SELCHANGE, &ProgramDeviceDialog::OnCbnSelchangeSeries);
}

bool ProgramDeviceDialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  groups_ = GroupMcusByFamily(GetMcuCatalogue());
  ui::ComboBox series = GetDlgItem(1000);
  for (const auto& g : groups_) series.AddString(platform::Utf8ToWide(g.familyName));
  series.SetCurSel(0);
  FillModelCombo(0);
  if (!FindMcuByName(target_)) Log("无效的芯片型号[%s]，请选择正确的芯片型号，单击“烧录”。", target_.c_str());
  return true;
}

void ProgramDeviceDialog::OnCbnSelchangeSeries() {
  const int sel = GetDlgItem(1000).GetCurSel();
  if (sel >= 0) FillModelCombo(sel);
}

void ProgramDeviceDialog::FillModelCombo(int group) {
  ui::ComboBox models = GetDlgItem(1003);
  models.ResetContent();
  if (group < 0 || group >= static_cast<int>(groups_.size())) return;
  for (const auto& m : groups_[static_cast<size_t>(group)].mcus) models.AddString(platform::Utf8ToWide(m->GetName()));
  if (models.GetCount() > 0) models.SetCurSel(0);
}

void ProgramDeviceDialog::OnBnClickedProgram() {
  Log("%s\r\n%s\r\n", target_.c_str(), file_.c_str());
  Log("命令行烧录功能尚未完成，未对芯片进行任何操作。\r\n");
}

void ProgramDeviceDialog::Log(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n <= 0) return;
  ui::Edit box = GetDlgItem(1012);
  box.SetSel(-1, -1);
  box.ReplaceSel(platform::Utf8ToWide(buf));
}
