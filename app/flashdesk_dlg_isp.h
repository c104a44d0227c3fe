#pragma once
// The UART ISP engine of the main dialog: one IspEngine wired to CFlashdeskDlg (its members, views, timers and
// serial port). The dialog's ISP handlers forward to it; the ISP panel reaches the starters that the dialog
// class does not declare (StartWriteModel, StartIspVerify) through IspEngineOf.
#include "engine/isp_engine.h"

class CFlashdeskDlg;

// The engine of dlg, made on first use; UI thread only.
IspEngine& IspEngineOf(CFlashdeskDlg& dlg);
