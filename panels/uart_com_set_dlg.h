#pragma once
// UartComSetDlg: the serial settings dialog of the ISP road (template 145). Its controls come with the dialog's
// own code; this is its frame.
#include "platform/ui/dialog.h"

class UartComSetDlg : public ui::Dialog {
 public:
  explicit UartComSetDlg(ui::Window* parent) : ui::Dialog(145, parent) {}
};
