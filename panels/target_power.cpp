/*
 * Asks the first programmer found about the target's supply, or switches that supply and logs the
 * outcome. The switch has two entries: one finds and opens a programmer, then hands it to the
 * other, which switches and logs over a link that is already open.
 */
#include "panels/target_power.h"

#include "panels/panel_host.h"
#include "device/common_helpers.h"
#include "device/zemrik_tool.h"
#include "res/string_ids.h"

namespace {

void LogText(unsigned id, bool red) {
  if (!g_pPanelHost) return;
  // The colour travels in a global, so it is set before the print.
  g_logLineColor = red ? 1 : 0;
  g_pPanelHost->LogPrintf("--> %s", LoadStdString(id).c_str());
}

}  // namespace

bool GetTargetPowerState(float& volts) {
  const std::shared_ptr<zk::ZEMRIKTool> tool = zk::FindFirstZemrikTool();
  if (!tool || !tool->Open()) return false;
  // The programmer object is ours alone: letting it go closes its link, on every way out.
  const bool powered = tool->IsTargetPowered();
  // Read even when the target is reported unpowered.
  volts = tool->ReadTargetVoltage();
  DebugPrintf("%.2fV\n", volts);
  return powered;
}

bool SwitchTargetPower(bool on) {
  const std::shared_ptr<zk::ZEMRIKTool> tool = zk::FindFirstZemrikTool();
  if (!tool) {
    LogText(kTextNoTool, true);
    return false;
  }
  if (!tool->Open()) {
    LogText(kTextOpenFailed, true);
    return false;
  }
  return SwitchTargetPower(*tool, on);
}

bool SwitchTargetPower(zk::ZEMRIKToolBase& tool, bool on) {
  const bool switched = tool.PowerTarget(on);
  if (on)
    LogText(switched ? kTextPoweredOn : kTextPowerOnFailed, false);
  else
    LogText(switched ? kTextPoweredOff : kTextPowerOffFailed, false);
  return switched;
}
