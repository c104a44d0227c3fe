#pragma once
// The target's supply through the programmer: the state query and the switch behind the ISP panel's power button
// (the touch debug panel uses them too). Each finds the first programmer anew, opens it, asks, and closes its link.
// They block the calling thread until the programmer has answered; any thread may call them. Device failures
// (zk::DeviceException and its kinds) pass to the caller; log lines go to the main dialog's operation log.

// True when the programmer reports the target as powered; volts then holds the target voltage. False, with
// volts unchanged, when no programmer is found or it cannot be opened.
bool GetTargetPowerState(float& volts);

// Switches the target's supply on or off and logs what happened ("--> " and the text: no programmer or one that
// cannot be opened in red, the switch's outcome in the normal colour). True only when the programmer switched.
bool SwitchTargetPower(bool on);

namespace zk {
class ZEMRIKToolBase;
}
// The same switch and log lines through a programmer link the caller holds open (the touch panel's, while it
// polls).
bool SwitchTargetPower(zk::ZEMRIKToolBase& tool, bool on);
