#pragma once
// The program's source of device events: a udev monitor on hidraw nodes and USB devices, read by a thread
// of its own. Devices already present at start are reported as present (remembered, not announced).
#include <memory>

#include "platform/device_monitor.h"

std::unique_ptr<platform::DeviceEventSource> MakeUdevDeviceSource();
