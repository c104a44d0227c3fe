#pragma once
// Raw serial settings through termios2 (any speed), kept apart because the kernel's termios2 header and the C
// library's termios header cannot be included together.

namespace tgt {

// Raw mode, the speed in baud, parity 0 none / 1 odd / 2 even, data bits 5..8, one stop bit, no flow control,
// receiver on, modem lines ignored. false when the settings were refused.
bool TtyConfigure(int fd, int baud, int parity, int dataBits);
// Lowers DTR and RTS (Linux raises both on open); failures are ignored (pseudo-terminals have no modem lines).
void TtyLowerModemLines(int fd);
// Refuses later opens of the device by others (TIOCEXCL); false when refused.
bool TtyExclusive(int fd);
// Allows other opens again (TIOCNXCL); the flag would outlive this descriptor while others hold the device.
void TtyShared(int fd);
// Drops what is waiting in both directions.
void TtyFlush(int fd);
// The speed currently set in baud (output speed), or -1.
int TtySpeed(int fd);

}  // namespace tgt
