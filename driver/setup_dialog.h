#pragma once
// The target-setup dialog "Z&K Target Setup": chooses the COM port (and, hidden, the baud).

namespace tgt {

struct SetupPair {
  int port;  // COMn; the port list's index is the port number ("COM0" .. "COM21")
  int baud;
};

constexpr int kSetupPortEntries = 22;
constexpr int kSetupBaudEntries = 9;  // eight rates and an empty entry
constexpr int kSetupDefaultBaudEntry = 3;

// The baud of list entry index (0..7), 0 for the empty entry or another index.
int SetupBaudOfEntry(int index);
// The entry whose baud equals baud, else kSetupDefaultBaudEntry.
int SetupEntryOfBaud(int baud);

// Runs the dialog modally on the calling thread (the host's GUI thread). OK: true, pair holds the choice.
bool RunSetupDialog(SetupPair& pair);

}  // namespace tgt
