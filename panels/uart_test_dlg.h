#pragma once
// Serial Assistant panel in the mode tab.
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class UartTestDlg : public ui::Page {
 public:
  UartTestDlg() : ui::Page(181) {}
};
