#pragma once
// Device arrival and removal for the main dialog (CFlashdeskDlg::OnDeviceChange, StartDeviceNotifications)
// and the search for the raw HID handle of the Writer or the programmer (CFlashdeskDlg::FindHidProgrammer).
// The member functions are defined in device_arrival.cpp.
#include <functional>
#include <memory>

#include "platform/device_monitor.h"

// What a device event is about: the Writer and the programmer by vendor and product id among the HID
// interfaces; every USB device of another vendor counts as a USB-serial adapter.
enum class ArrivalDeviceKind { kOther, kWriter, kProgrammer, kSerialAdapter };
ArrivalDeviceKind ClassifyDeviceEvent(const platform::DeviceEvent& event);

// Where StartDeviceNotifications takes its events from when given no source: the udev monitor by default;
// tests install their own (an empty function restores the default).
using DeviceEventSourceFactory = std::function<std::unique_ptr<platform::DeviceEventSource>()>;
void SetDeviceEventSourceFactory(DeviceEventSourceFactory factory);

// The touch panel's edit flag (the channel table accepts edits); removal of the serial link's device clears it.
extern int g_touchEditEnabled;
