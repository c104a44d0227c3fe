#pragma once
// Empty page of the buffer tab shown in Touch Debug mode.
// The page's controls and behaviour come with the panel's own code; this is its frame in the main window.
#include "platform/ui/dialog.h"

class CTOUCH_DISPLAY : public ui::Page {
 public:
  CTOUCH_DISPLAY() : ui::Page(179) {}
  // Enter never reaches a control of this page.
  bool PreTranslateKey(const ui::KeyEvent& key) override { return key.key == ui::VK_RETURN; }
};
