#pragma once
// ISP panel in the mode tab.
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class CUpdataModeDlg : public ui::Page {
 public:
  CUpdataModeDlg() : ui::Page(163) {}
  // Enter never reaches a control of this page.
  bool PreTranslateKey(const ui::KeyEvent& key) override { return key.key == ui::VK_RETURN; }
};
