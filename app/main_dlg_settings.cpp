// Settings file and serial-port list of the main dialog.
#include "app/flashdesk_dlg.h"

void CFlashdeskDlg::LoadSettings() {}
void CFlashdeskDlg::SaveSettings() {}
void CFlashdeskDlg::EnumSerialPorts() {}
