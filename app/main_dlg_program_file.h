#pragma once
// The main dialog's side of the program files: the loader host over CFlashdeskDlg, the open button, the reload,
// saving the image and the file tooltip. CFlashdeskDlg's handlers forward here.
#include <string>

class CFlashdeskDlg;
class ProgramFileHost;

// The host through which the loader and the program-file writers reach dlg (lives as long as dlg).
ProgramFileHost& MainDlgProgramFileHost(CFlashdeskDlg& dlg);

// CFlashdeskDlg::LoadProgramFile: the kind flags must have been set from the path (NoteChosenFileKind).
bool MainDlgLoadProgramFile(CFlashdeskDlg& dlg, const std::wstring& path);
// CFlashdeskDlg::ReloadProgramFile: text 170 when no file is chosen, else the load of the chosen file.
bool MainDlgReloadProgramFile(CFlashdeskDlg& dlg);
// CFlashdeskDlg::OnBnClickedButtonOpen.
void MainDlgOpenProgramFile(CFlashdeskDlg& dlg);
// Chooses path as the open button does after its dialog (title, Writer parameter block, path box, kind flags
// and their log lines), loads it and sets the Writer panel's controls by the outcome. Drops use it too.
bool MainDlgChooseAndLoad(CFlashdeskDlg& dlg, const std::wstring& path);
// CFlashdeskDlg::OnSaveImage.
void MainDlgSaveImage(CFlashdeskDlg& dlg);
// CFlashdeskDlg::OnToolTipText for the file-path box 1001.
bool MainDlgFileToolTip(CFlashdeskDlg& dlg, int id, std::wstring& text);
