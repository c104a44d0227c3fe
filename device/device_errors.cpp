/*
 * Maps device status codes to Chinese or English texts and builds the exceptions that carry them.
 * Both constructors look the text up through DeviceErrorText, which scans the table and checks the
 * calling thread's UI language, so a later language change does not alter an exception already
 * built.
 */
#include "device/device_errors.h"

#include <iterator>

#include "platform/lang.h"

namespace zk {

// Row order counts: the codes are unsorted, the first match wins, and the last row doubles as the
// text for unknown codes. New rows go before it, with the size changed here and in the header.
const DeviceErrorRow kDeviceErrorTable[23] = {
    {0, "操作成功。", "The operation was successful."},
    {1, "操作失败。", "The operation failed."},
    {2, "无效的操作。", "Invalid operation."},
    {3, "目标不是断电状态。", "The target is not a power-off state."},
    {4, "未知MCU型号。", "Unknown MCU model."},
    {5, "无法连接目标。", "Unable to connect to the target."},
    {6, "未连接到目标。", "Not connected to the target."},
    {7, "型号不匹配。", "Model mismatch."},
    {8, "无法读取目标Flash。", "The target Flash cannot be read."},
    {9, "无法擦除目标Flash。", "The target Flash cannot be erased."},
    {10, "无法写入目标Flash。", "The target Flash cannot be written."},
    {11, "访问超出范围。", "The access is out of range."},
    {12, "校验失败。", "Verification failed."},
    {16, "无效的固件名称。", "Invalid firmware name."},
    {17, "固件已存在。", "The firmware already exists."},
    {18, "校验失败。", "Verification failed."},
    {-1, "固件不存在。", "The firmware does not exist."},
    {19, "过压。", "Overvoltage."},
    {20, "过流。", "Overcurrent."},
    {162, "固件名称太长。", "The firmware name is too long."},
    {161, "打开失败。", "Failed to open."},
    {164, "无效的固件信息区。", "Invalid firmware information area."},
    {165, "读数据超时。", "Data reading timeout."},
};

const char* DeviceErrorText(int code) {
  for (const DeviceErrorRow& row : kDeviceErrorTable) {
    if (row.code == code) {
      return platform::GetThreadUILanguage() == platform::kLangEnglish ? row.english : row.chinese;
    }
  }
  // Code 13, for example, matches no row and ends here at index 22.
  return kDeviceErrorTable[std::size(kDeviceErrorTable) - 1].chinese;
}

CommandException::CommandException(int code) : DeviceException(code, DeviceErrorText(code)) {}

ReadTimeoutException::ReadTimeoutException() : DeviceException(kReadTimeoutCode, DeviceErrorText(kReadTimeoutCode)) {}

}  // namespace zk
