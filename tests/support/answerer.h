#pragma once
// Test answerer for the desktop seams of platform/services.h. While one lives, every message box must have been
// expected: an unexpected box fails the test (and is answered with IDCANCEL / IDNO / IDOK). File dialogs, shell
// opens, process starts and program ends are answered by scripts and recorded.
//
//   test::Answerer answer;                                   // installs itself; restores the previous on exit
//   answer.ExpectBox(L"Please load the firmware first.");    // exact text; answered IDOK
//   answer.ExpectBox(L"Overwrite?", IDNO);
//   answer.ExpectBoxContaining(L"Error:", IDOK);
//   answer.NextFileDialog(L"/tmp/out.bin");                  // or std::nullopt for Cancel
//   ... drive the code ...
//   EXPECT_EQ(answer.boxes().size(), 1u);                    // every box shown, with caption and flags
// Expectations not used by the end of the test fail it as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <system_error>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/text.h"

namespace test {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;

class Answerer : public platform::Services {
 public:
  Answerer() : previous_(platform::SetServices(this)) {}
  ~Answerer() override {
    platform::SetServices(previous_);
    for (const auto& e : expected_)
      ADD_FAILURE() << "expected message box never shown: " << platform::WideToUtf8(e.text);
    for (size_t i = 0; i < files_.size(); ++i) ADD_FAILURE() << "expected file dialog never shown";
  }
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  // The next box must have exactly this text; it is answered with result.
  void ExpectBox(const std::wstring& text, int result = IDOK) { expected_.push_back({text, false, result}); }
  void ExpectBoxContaining(const std::wstring& part, int result = IDOK) { expected_.push_back({part, true, result}); }
  // Answers every box that no expectation covers with result instead of failing (for tests that do not care).
  void AllowAnyBox(int result = IDOK) { allowAny_ = result; }

  // The next file dialog returns path (nullopt: Cancel).
  void NextFileDialog(std::optional<std::wstring> path) { files_.push_back(std::move(path)); }

  const std::vector<platform::MessageBoxRequest>& boxes() const { return boxes_; }
  const std::vector<platform::FileDialogRequest>& fileDialogs() const { return fileDialogs_; }
  const std::vector<std::string>& shellOpens() const { return shellOpens_; }
  struct Start {
    std::string exe;
    std::vector<std::string> args;
  };
  const std::vector<Start>& starts() const { return starts_; }
  const std::vector<int>& terminations() const { return terminations_; }
  void SetStartResult(bool ok) { startResult_ = ok; }
  void SetShellOpenResult(bool ok) { shellResult_ = ok; }
  // Called for every box after it was recorded (for example to check the state of the program at that moment).
  void OnBox(std::function<void(const platform::MessageBoxRequest&)> fn) { onBox_ = std::move(fn); }

  // --- platform::Services ---
  int MessageBox(const platform::MessageBoxRequest& r) override {
    boxes_.push_back(r);
    if (onBox_) onBox_(r);
    if (!expected_.empty()) {
      const Expect e = expected_.front();
      const bool match = e.contains ? r.text.find(e.text) != std::wstring::npos : r.text == e.text;
      if (match) {
        expected_.pop_front();
        return e.result;
      }
      if (!allowAny_) {
        ADD_FAILURE() << "message box \"" << platform::WideToUtf8(r.text) << "\" (caption \""
                      << platform::WideToUtf8(r.caption) << "\") shown where \"" << platform::WideToUtf8(e.text)
                      << "\" was expected";
        return Refusal(r.flags);
      }
    }
    if (allowAny_) return *allowAny_;
    ADD_FAILURE() << "unexpected message box \"" << platform::WideToUtf8(r.text) << "\" (caption \""
                  << platform::WideToUtf8(r.caption) << "\")";
    return Refusal(r.flags);
  }
  std::optional<std::wstring> FileDialog(const platform::FileDialogRequest& r) override {
    fileDialogs_.push_back(r);
    if (files_.empty()) {
      ADD_FAILURE() << "unexpected file dialog";
      return std::nullopt;
    }
    auto p = files_.front();
    files_.pop_front();
    return p;
  }
  bool ShellOpen(const std::string& target) override {
    shellOpens_.push_back(target);
    return shellResult_;
  }
  bool StartProcess(const std::string& exe, const std::vector<std::string>& args) override {
    starts_.push_back({exe, args});
    return startResult_;
  }
  void TerminateProgram(int code) override { terminations_.push_back(code); }

 private:
  struct Expect {
    std::wstring text;
    bool contains;
    int result;
  };
  static int Refusal(unsigned flags) {
    switch (flags & platform::MB_TYPEMASK) {
      case platform::MB_YESNO: return IDNO;
      case platform::MB_OK: return IDOK;
      default: return IDCANCEL;
    }
  }
  platform::Services* previous_;
  std::deque<Expect> expected_;
  std::optional<int> allowAny_;
  std::deque<std::optional<std::wstring>> files_;
  std::vector<platform::MessageBoxRequest> boxes_;
  std::vector<platform::FileDialogRequest> fileDialogs_;
  std::vector<std::string> shellOpens_;
  std::vector<Start> starts_;
  std::vector<int> terminations_;
  bool startResult_ = true;
  bool shellResult_ = true;
  std::function<void(const platform::MessageBoxRequest&)> onBox_;
};

// A fresh FLASHDESK_HOME for the life of the object (removed afterwards).
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/flashdesk-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
    const char* old = std::getenv("FLASHDESK_HOME");
    if (old) old_ = old;
    ::setenv("FLASHDESK_HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_)
      ::setenv("FLASHDESK_HOME", old_->c_str(), 1);
    else
      ::unsetenv("FLASHDESK_HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

}  // namespace test
