// Saving the loaded image (Ctrl+S) and the file tooltip of the path box (app/main_dlg_program_file.cpp).
#include "app/flashdesk_dlg.h"
#include "app/main_dlg_program_file.h"

void CFlashdeskDlg::OnSaveImage() { MainDlgSaveImage(*this); }

bool CFlashdeskDlg::OnToolTipText(int id, std::wstring& text) { return MainDlgFileToolTip(*this, id, text); }
