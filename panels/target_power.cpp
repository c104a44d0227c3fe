#include "panels/target_power.h"

#include "app/flashdesk_dlg.h"
#include "device/common_helpers.h"
#include "device/zemrik_tool.h"

namespace {

constexpr unsigned kTextNoTool = 104;
constexpr unsigned kTextOpenFailed = 323;
constexpr unsigned kTextPoweredOn = 327;
constexpr unsigned kTextPoweredOff = 328;
constexpr unsigned kTextPowerOnFailed = 329;
constexpr unsigned kTextPowerOffFailed = 330;

void LogText(unsigned id, bool red) {
  if (!g_pMainDlg) return;
  g_logLineColor = red ? 1 : 0;
  g_pMainDlg->LogPrintf("--> %s", LoadStdString(id).c_str());
}

}  // namespace

bool GetTargetPowerState(float& volts) {
  const std::shared_ptr<zk::ZEMRIKTool> tool = zk::FindFirstZemrikTool();
  if (!tool || !tool->Open()) return false;
  // The programmer object is ours alone: letting it go closes its link, on every way out.
  const bool powered = tool->IsTargetPowered();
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
  const bool switched = tool->PowerTarget(on);
  if (on)
    LogText(switched ? kTextPoweredOn : kTextPowerOnFailed, false);
  else
    LogText(switched ? kTextPoweredOff : kTextPowerOffFailed, false);
  return switched;
}
