#pragma once
// Writer panel in the mode tab.
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class CDeviceProgramDlg : public ui::Page {
 public:
  CDeviceProgramDlg() : ui::Page(164) {}
  // Enter never reaches a control of this page.
  bool PreTranslateKey(const ui::KeyEvent& key) override { return key.key == ui::VK_RETURN; }
};
