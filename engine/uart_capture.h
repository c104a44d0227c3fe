#pragma once
// The serial assistant's capture file and port-name check.
#include <string>

// Local time of day and date, as the capture name and the packet stamps use it.
struct LocalTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};
// Now, in local time.
LocalTimeParts LocalTimeNow();

// "uart_rx_data_save_" + "%4d-%2d-%2d-%2d-%2d-%2d%3d" of t + ".txt" (numbers right-aligned with blanks).
std::string CaptureFileName(const LocalTimeParts& t);

// Creates path anew and writes bytes exactly. On failure: false, *error the system's reason (UTF-8), and no
// file left behind that looks complete (a partly written file is removed).
bool WriteCaptureFile(const std::string& path, const std::string& bytes, std::string* error);

// The port number of a typed name that matches "^COM(\d{1,3})$" as a whole (upper-case COM, 1 to 3 ASCII
// digits); -1 when it does not match.
int ComPortFromTypedName(const std::wstring& text);
