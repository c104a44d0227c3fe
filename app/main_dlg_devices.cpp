// Device arrival and removal.
#include "app/flashdesk_dlg.h"

// CFlashdeskDlg::OnDeviceChange, FindHidProgrammer and StartDeviceNotifications: app/device_arrival.cpp.
