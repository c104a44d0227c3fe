#pragma once
// "Write Buffer" page of the buffer tab (template 149): the hex view 1001 of the loaded image. It behaves as
// the read-back page.
#include "panels/read_buff_dlg.h"

class CWriteBuffDlg : public CReadBuffDlg {
 public:
  CWriteBuffDlg() : CReadBuffDlg(149) {}
};
