// ISP operations of the main dialog: its buttons, timers, received bytes, the serial port and the program file.
#include "app/flashdesk_dlg.h"
#include "app/main_dlg_program_file.h"

std::intptr_t CFlashdeskDlg::OnCommRxChar(std::uintptr_t, std::intptr_t) { return 0; }
std::intptr_t CFlashdeskDlg::OnStopOperation(std::uintptr_t, std::intptr_t) { return 0; }
std::intptr_t CFlashdeskDlg::OnAccumulateLength(std::uintptr_t, std::intptr_t) { return 0; }
void CFlashdeskDlg::OnBnClickedButtonOpen() { MainDlgOpenProgramFile(*this); }
void CFlashdeskDlg::OnBnClickedButtonProgram() {}
void CFlashdeskDlg::OnBnClickedButtonRead() {}
void CFlashdeskDlg::OnBnClickedButtonVerify() {}
void CFlashdeskDlg::OnBnClickedButtonErase() {}
void CFlashdeskDlg::OnBnClickedButtonCancel() {}
void CFlashdeskDlg::OnBnClickedButtonSave() {}
void CFlashdeskDlg::OnBnClickedButtonUartTestSend() {}
void CFlashdeskDlg::OnTimer(unsigned) {}
bool CFlashdeskDlg::OpenSerialPort() { return false; }
void CFlashdeskDlg::CloseSerialPort() {}
bool CFlashdeskDlg::SerialSendRaw(const std::uint8_t*, std::size_t) { return false; }
bool CFlashdeskDlg::LoadProgramFile(const std::wstring& path) { return MainDlgLoadProgramFile(*this, path); }
void CFlashdeskDlg::TouchSetThreshold(int, int) {}
