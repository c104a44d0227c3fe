#pragma once
// ProgramDeviceDialog: the dialog that the verb "load" shows instead of the main window (template 108, Chinese
// only): series and model lists, a log box, the Program button and a progress bar. Programming itself is not
// built yet: the button says so in the log.
#include <string>
#include <vector>

#include "engine/mcu_catalogue.h"
#include "platform/ui/dialog.h"

class ProgramDeviceDialog : public ui::Dialog {
 public:
  ProgramDeviceDialog(std::string target, std::string file);

  bool OnInitDialog() override;
  void OnBnClickedProgram();
  void OnCbnSelchangeSeries();
  void FillModelCombo(int group);
  // printf-style text appended at the end of the log box 1012 (at most 4095 characters).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& Target() const { return target_; }
  const std::string& File() const { return file_; }
  // True once the chip has been programmed and checked; the process's exit code follows it.
  bool Programmed() const { return programmed_; }

 private:
  bool programmed_ = false;  // no programming is built yet
  std::vector<McuFamilyGroup> groups_;
  std::string target_;
  std::string file_;
};
