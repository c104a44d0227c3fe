// The self-update below the window: manifest, release checks, and the download, check and swap against a real
// vsftpd on loopback over TLS, on a stand-in program in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <elf.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/self_update.h"
#include "tests/crypto/temp_home.h"
#include "tests/support/answerer.h"
#include "tests/support/vsftpd_server.h"
#include "update_files.h"

namespace fs = std::filesystem;
using namespace update_test;

namespace {

using Status = ToolUpdateCheck::Status;

TEST(ToolManifest, FindsTheReleaseOfTheLatestVersion) {
  struct Case {
    const char* what;
    std::string xml;
    bool found;
    ToolRelease release;
  };
  // Mixed case on purpose: the parser has to hand the hash back exactly as written, without
  // folding it.
  const std::string kHash = "0123456789abcdef0123456789ABCDEF";
  const std::vector<Case> cases = {
      {"second item matches", Manifest("1.2.4", {{"1.2.3", "a/old.exe", kHash}, {"1.2.4", "b/new.exe", kHash}}),
       true, {"1.2.4", "b/new.exe", kHash}},
      {"first of two matches", Manifest("2.0.0", {{"2.0.0", "one", "1"}, {"2.0.0", "two", "2"}}), true,
       {"2.0.0", "one", "1"}},
      {"item without ver skipped", Manifest("2.0.0", {{"-", "x", "h"}, {"2.0.0", "y", "h"}}), true,
       {"2.0.0", "y", "h"}},
      {"missing path and hash kept empty", Manifest("3.0.0", {{"3.0.0", "-", "-"}}), true, {"3.0.0", "", ""}},
      {"byte by byte, not as numbers", Manifest("1.2.3", {{"1.2.3.0", "p", "h"}, {"1.2.3 ", "q", "h"}}), false,
       {}},
      {"no matching item", Manifest("1.0.0", {{"0.9.0", "p", "h"}}), false, {}},
      {"latest without ver", Manifest("-", {{"1.0.0", "p", "h"}}), false, {}},
      {"no latest", "<tool><apps><item ver=\"1\" path=\"p\" hash=\"h\"/></apps></tool>", false, {}},
      {"no apps", "<tool><latest ver=\"1\"/><item ver=\"1\" path=\"p\" hash=\"h\"/></tool>", false, {}},
      {"not XML", "latest=1.0.0", false, {}},
      {"cut XML", Manifest("1.2.4", {{"1.2.4", "b/new.exe", kHash}}).substr(0, 80), false, {}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    ToolRelease r;
    EXPECT_EQ(c.found, ParseToolManifest(c.xml, r)) << c.what;
    // After a refusal the contents of r are not compared, so callers get no promise about them
    // from this test.
    if (!c.found) continue;
    EXPECT_EQ(c.release.version, r.version) << c.what;
    EXPECT_EQ(c.release.path, r.path) << c.what;
    EXPECT_EQ(c.release.hash, r.hash) << c.what;
  }
}

// ReleaseFileName keeps what follows the last slash. For "bin/" that is the empty string, which is
// also the first name IsSafeReleaseFileName must refuse, so a folder path is stopped by the two
// together.
TEST(ToolManifest, FileNamesAndHashes) {
  EXPECT_EQ("app_v2.exe", ReleaseFileName("bin/app_v2.exe"));
  EXPECT_EQ("Flashdesk", ReleaseFileName("Flashdesk"));
  EXPECT_EQ("", ReleaseFileName("bin/"));
  for (const char* ok : {"app_v2.exe", "Flashdesk", "Flashdesk-1.2+3", "a..b"}) {
    EXPECT_TRUE(IsSafeReleaseFileName(ok)) << ok;
  }
  // Dots are refused as a whole name or at the front, while "a..b" above passes.
  // "ZEMRIK_TOOL.exe.old" is refused because the install moves the old program to that name. The
  // list holds std::string because its last entry, 129 characters long, is built at run time.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".hidden", "a b", "a\\..\\b",
                                                         "ZEMRIK_TOOL.exe.old", "名字", "tab\tname",
                                                         std::string(129, 'a')}) {
    EXPECT_FALSE(IsSafeReleaseFileName(bad)) << bad;
  }
  EXPECT_TRUE(IsMd5Text("0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(IsMd5Text("0123456789ABCDEF0123456789ABCDEF"));
  // One digit short (31), one too many (33), and two texts of the right length 32 with one wrong
  // character, a "g" at the end and a space at the front. Length and characters must therefore
  // both be checked.
  for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                          "0123456789abcdef0123456789abcdeg", " 123456789abcdef0123456789abcdef"}) {
    EXPECT_FALSE(IsMd5Text(bad)) << bad;
  }
}

TEST(ToolManifest, ExecutablesForThisMachineOnly) {
  test::TempHome home;
  const std::vector<std::uint8_t> probe = ReadBytes(UPDATE_PROBE);
  // The patches below write at offsets inside the ELF header and the cut copy takes the first 20
  // bytes, so a shorter probe would make both run past the end.
  ASSERT_GT(probe.size(), sizeof(Elf64_Ehdr));
  const std::string path = home.path() + "/candidate";
  WriteBytes(path, probe);
  EXPECT_TRUE(IsExecutableForThisMachine(path));
  EXPECT_TRUE(IsExecutableForThisMachine("/proc/self/exe"));

  // A patch replaces a single byte. e_machine and e_type are two bytes wide, so in a little-endian
  // file only the low byte changes: ET_REL turns e_type into 1 as long as the high byte is zero.
  struct Patch {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  const Patch patches[] = {
      {"another machine", offsetof(Elf64_Ehdr, e_machine), EM_MIPS},
      {"32-bit class", EI_CLASS, ELFCLASS32},
      {"other byte order", EI_DATA, ELFDATA2MSB},
      {"relocatable object", offsetof(Elf64_Ehdr, e_type), ET_REL},
      {"no ELF magic", 1, 'X'},
  };
  for (const Patch& p : patches) {
    // A fresh copy for each patch, so that every refusal has exactly one cause.
    std::vector<std::uint8_t> bytes = probe;
    bytes[p.offset] = p.value;
    WriteBytes(path, bytes);
    EXPECT_FALSE(IsExecutableForThisMachine(path)) << p.what;
  }
  // Twenty bytes still hold the 16 identification bytes, e_type and e_machine, which are all the
  // fields patched above. They read correctly here, so the refusal has to come from the missing
  // rest of the header.
  WriteBytes(path, std::vector<std::uint8_t>(probe.begin(), probe.begin() + 20));
  EXPECT_FALSE(IsExecutableForThisMachine(path)) << "cut header";
  EXPECT_FALSE(IsExecutableForThisMachine(home.path() + "/missing"));
}

// CheckForToolUpdate gets its download as a callback, so the decision is tested without a server.
// Each case supplies the manifest bytes the callback returns and the status expected for them.
TEST(ToolUpdateCheckTest, DecidesFromTheManifest) {
  // Right in form only, 32 hex digits. No release file is fetched by the check, so it can judge
  // the shape of a hash but not whether it fits the file.
  const std::string hash(32, 'a');
  const std::string newer = NewerVersionText();
  struct Case {
    const char* what;
    std::string manifest;
    Status status;
  };
  // The "older" case needs an own version of at least 0.9.9. The bad version texts appear in both
  // latest and the item, so the manifest itself parses and the failure comes from reading the
  // number.
  const std::vector<Case> cases = {
      {"nothing downloaded", "", Status::kNoRelease},
      {"no release", Manifest(newer, {{"0.1.0", "x", hash}}), Status::kNoRelease},
      {"same version", Manifest(OwnVersionText(), {{OwnVersionText(), "x", hash}}), Status::kUpToDate},
      {"older", Manifest("0.9.9", {{"0.9.9", "x", hash}}), Status::kUpToDate},
      {"newer", Manifest(newer, {{newer, "bin/app_v2.exe", hash}}), Status::kAvailable},
      {"newer, no hash", Manifest(newer, {{newer, "bin/app_v2.exe", "-"}}), Status::kBadRelease},
      {"newer, short hash", Manifest(newer, {{newer, "bin/app_v2.exe", hash.substr(1)}}), Status::kBadRelease},
      {"newer, folder path", Manifest(newer, {{newer, "bin/", hash}}), Status::kBadRelease},
      {"newer, path onto the old program", Manifest(newer, {{newer, "x/ZEMRIK_TOOL.exe.old", hash}}),
       Status::kBadRelease},
      {"newer, dot-dot name", Manifest(newer, {{newer, "bin/..", hash}}), Status::kBadRelease},
      {"bad version text", Manifest("1.x", {{"1.x", "x", hash}}), Status::kBadVersion},
      {"version out of range", Manifest("99999999999.0.0", {{"99999999999.0.0", "x", hash}}),
       Status::kBadVersion},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    const ToolUpdateCheck check = CheckForToolUpdate(GetOwnProductVersion(), [&](const std::string& p) {
      paths.push_back(p);
      return std::vector<std::uint8_t>(c.manifest.begin(), c.manifest.end());
    });
    EXPECT_EQ(c.status, check.status) << c.what;
    // Comparing the whole list checks the path and the count together: one read per check, even
    // when that read returns nothing.
    EXPECT_EQ(std::vector<std::string>{"ZEMRIKToolTFT/tool.xml"}, paths) << c.what;
  }
  const std::string bad = Manifest("1.x", {{"1.x", "x", hash}});
  const ToolUpdateCheck check = CheckForToolUpdate(GetOwnProductVersion(), [&](const std::string&) {
    return std::vector<std::uint8_t>(bad.begin(), bad.end());
  });
  EXPECT_EQ("Invalid firmware version string.", check.error);

  // A default-constructed VersionNumber stands for an own version that could not be read. The
  // check must give up before calling the callback.
  bool read = false;
  EXPECT_EQ(Status::kOwnVersionUnknown, CheckForToolUpdate(VersionNumber{}, [&](const std::string&) {
              read = true;
              return std::vector<std::uint8_t>{};
            }).status);
  EXPECT_FALSE(read) << "nothing is downloaded without an own version";
}

// A stand-in program "Flashdesk" in a temporary folder, updated from vsftpd.
class ToolInstall : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running. The new program has to be a real ELF
  // file because the install checks for one, while the old program can be plain text since it is
  // only moved and compared.
  void SetUp() override {
    if (!server_.running()) GTEST_SKIP() << "no vsftpd test server: " << server_.error();
    server_.WriteUpdateServerSettings();
    dir_ = home_.path() + "/program";
    fs::create_directories(dir_);
    program_ = dir_ + "/Flashdesk";
    oldBytes_ = std::vector<std::uint8_t>{'o', 'l', 'd', '\n'};
    WriteBytes(program_, oldBytes_, 0755);
    newBytes_ = ReadBytes(UPDATE_PROBE);
    server_.Put("bin/app_v2.exe", newBytes_);
  }
  // An empty hash argument means "use the right one", the MD5 of newBytes_. A release with an
  // empty hash therefore cannot be made through this helper.
  ToolRelease Release(const std::string& path = "bin/app_v2.exe", std::string hash = "") const {
    return {NewerVersionText(), path, hash.empty() ? Md5Hex(newBytes_) : hash};
  }
  // progress_ is not emptied between calls, so a test that installs more than once sees the
  // reports of all its calls in one list.
  ToolInstallResult Install(const ToolRelease& release) {
    return InstallToolUpdate(release, program_, [this](int p) { progress_.push_back(p); });
  }
  // The stand-in program is where it was, unchanged, and nothing was started.
  void ExpectProgramKept() {
    // Fits only outcomes with no "ZEMRIK_TOOL.exe.old" entry and no start attempt. Tests that
    // block that name or let the start fail have to compare the program's bytes themselves.
    EXPECT_EQ(oldBytes_, ReadBytes(program_));
    EXPECT_FALSE(fs::exists(dir_ + "/ZEMRIK_TOOL.exe.old"));
    EXPECT_TRUE(answer_.starts().empty());
  }

  test::TempHome home_;
  test::Answerer answer_;
  test::VsftpdServer server_;
  std::string dir_, program_;
  std::vector<std::uint8_t> oldBytes_, newBytes_;
  std::vector<int> progress_;
};

TEST_F(ToolInstall, SwapsAndStartsTheNewProgram) {
  ASSERT_EQ(ToolInstallResult::kStarted, Install(Release())) << server_.Log();
  // The expected names are in byte order, capitals before small letters, so "Z" comes before "a".
  // The "bin/" of the release path is dropped, and the new program lands beside the old one.
  EXPECT_EQ((std::vector<std::string>{"ZEMRIK_TOOL.exe.old", "app_v2.exe"}), Entries(dir_));
  EXPECT_EQ(oldBytes_, ReadBytes(dir_ + "/ZEMRIK_TOOL.exe.old"));
  EXPECT_EQ(newBytes_, ReadBytes(dir_ + "/app_v2.exe"));
  EXPECT_EQ(0755u, FileMode(dir_ + "/app_v2.exe"));
  ASSERT_EQ(1u, answer_.starts().size());
  EXPECT_EQ(dir_ + "/app_v2.exe", answer_.starts()[0].exe);
  EXPECT_TRUE(answer_.starts()[0].args.empty());
  ASSERT_GE(progress_.size(), 2u);
  EXPECT_EQ(0, progress_.front());
  EXPECT_EQ(100, progress_.back());
}

// Here the new program takes the name of the running one, so the old file must be moved aside
// before the new one can stand there. The upper-case hash shows that the comparison with the
// computed MD5 ignores case.
TEST_F(ToolInstall, UnderTheProgramsOwnNameWithAnUpperCaseHash) {
  server_.Put("Flashdesk", newBytes_);
  std::string hash = Md5Hex(newBytes_);
  // std::toupper is defined only for unsigned char values and EOF, hence the inner cast.
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(ToolInstallResult::kStarted, Install(Release("Flashdesk", hash)));
  EXPECT_EQ((std::vector<std::string>{"Flashdesk", "ZEMRIK_TOOL.exe.old"}), Entries(dir_));
  EXPECT_EQ(newBytes_, ReadBytes(program_));
  EXPECT_EQ(oldBytes_, ReadBytes(dir_ + "/ZEMRIK_TOOL.exe.old"));
}

TEST_F(ToolInstall, RefusedDownloadsAreRemovedAndChangeNothing) {
  server_.Put("bin/readme.txt", std::string("not a program\n"));
  // Read back from the server's folder so that the MD5 below belongs to the bytes actually served.
  // With a matching hash this file gets past the hash check and is refused for not being a
  // program.
  const std::vector<std::uint8_t> text = ReadBytes(server_.root() + "/bin/readme.txt");
  struct Case {
    const char* what;
    ToolRelease release;
    ToolInstallResult result;
    std::vector<std::string> entries;  // the program folder afterwards
  };
  const std::vector<Case> cases = {
      {"hash mismatch", Release("bin/app_v2.exe", std::string(32, '0')), ToolInstallResult::kHashMismatch,
       {"Flashdesk"}},
      {"not a program", Release("bin/readme.txt", Md5Hex(text)), ToolInstallResult::kNotExecutable,
       {"Flashdesk"}},
      {"missing on the server", Release("bin/missing.exe"), ToolInstallResult::kDownloadFailed, {"Flashdesk"}},
  };
  // The cases share one program folder. Each must leave only "Flashdesk" behind, which is also the
  // starting state the next one relies on.
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Install(c.release)) << c.what;
    EXPECT_EQ(c.entries, Entries(dir_)) << c.what;
    ExpectProgramKept();
  }
}

// The settings are written again with a CA file that does not vouch for the server's certificate.
// The release itself is correct, so the TLS check is the only reason for the download to fail.
TEST_F(ToolInstall, UntrustedServerRefused) {
  server_.WriteUpdateServerSettings(server_.untrustedCaFile());
  EXPECT_EQ(ToolInstallResult::kDownloadFailed, Install(Release()));
  EXPECT_EQ(std::vector<std::string>{"Flashdesk"}, Entries(dir_));
  ExpectProgramKept();
}

TEST_F(ToolInstall, FailedRenamesAndStartPutTheProgramBack) {
  // A non-empty folder in the way makes a rename fail, for root as well.
  auto block = [this](const std::string& name) {
    fs::create_directories(dir_ + "/" + name + "/x");
  };
  // The old program cannot be moved aside, so it must stay in place and the download must be gone.
  // ExpectProgramKept does not fit, because the blocking folder bears the name it wants absent.
  block("ZEMRIK_TOOL.exe.old");
  EXPECT_EQ(ToolInstallResult::kSwapFailed, Install(Release()));
  EXPECT_EQ(oldBytes_, ReadBytes(program_));
  EXPECT_TRUE(answer_.starts().empty());
  EXPECT_EQ((std::vector<std::string>{"Flashdesk", "ZEMRIK_TOOL.exe.old"}), Entries(dir_));
  fs::remove_all(dir_ + "/ZEMRIK_TOOL.exe.old");

  // Now the release's own name is taken. The blocking folder must survive as well, which the list
  // of entries shows.
  block("app_v2.exe");
  EXPECT_EQ(ToolInstallResult::kSwapFailed, Install(Release()));
  ExpectProgramKept();
  EXPECT_EQ((std::vector<std::string>{"Flashdesk", "app_v2.exe"}), Entries(dir_));
  fs::remove_all(dir_ + "/app_v2.exe");

  // With nothing blocked the swap succeeds and only the start fails, so both renames have to be
  // undone: the old program returns to its name and the new file is deleted.
  answer_.SetStartResult(false);
  EXPECT_EQ(ToolInstallResult::kStartFailed, Install(Release()));
  // The answerer's list covers the whole test, so a count of one also shows that the two failed
  // swaps above started nothing.
  EXPECT_EQ(1u, answer_.starts().size());
  EXPECT_EQ(oldBytes_, ReadBytes(program_));
  EXPECT_EQ(std::vector<std::string>{"Flashdesk"}, Entries(dir_)) << "the program that did not start is removed";
}

// The hardest case to undo: when the start fails, the new program occupies the old one's name and
// must give way before the old file can return. The mode is compared too, since the restored
// program must still be executable.
TEST_F(ToolInstall, AFailedStartUnderTheProgramsOwnNamePutsTheProgramBack) {
  server_.Put("Flashdesk", newBytes_);
  answer_.SetStartResult(false);
  EXPECT_EQ(ToolInstallResult::kStartFailed, Install(Release("Flashdesk")));
  ASSERT_EQ(1u, answer_.starts().size());
  EXPECT_EQ(program_, answer_.starts()[0].exe);
  EXPECT_EQ(std::vector<std::string>{"Flashdesk"}, Entries(dir_));
  EXPECT_EQ(oldBytes_, ReadBytes(program_));
  EXPECT_EQ(0755u, FileMode(program_));
}

// Only the running program's own name may already exist in the folder. Any other existing file is
// kept, and the refusal comes before the transfer although the result is kSwapFailed.
TEST_F(ToolInstall, AReleaseNamedLikeAnotherFileInTheFolderIsRefused) {
  const std::vector<std::uint8_t> other = {'k', 'e', 'e', 'p', '\n'};
  for (const char* name : {"app_v2.exe", "chipsim"}) {
    server_.Put(std::string("bin/") + name, newBytes_);
    WriteBytes(dir_ + "/" + name, other, 0644);
    EXPECT_EQ(ToolInstallResult::kSwapFailed, Install(Release(std::string("bin/") + name))) << name;
    EXPECT_EQ(other, ReadBytes(dir_ + "/" + name)) << name;
    ExpectProgramKept();
    // RETR is the FTP command that fetches a file. The log is searched from its beginning, so the
    // second name is judged correctly only because the first caused no download either.
    EXPECT_EQ(std::string::npos, server_.Log().find("RETR")) << "nothing is downloaded for " << name;
    fs::remove(dir_ + "/" + name);
  }
}

// An empty path and a bare name both lack a folder, so there is no telling where the program lies.
// The release is valid, which leaves the path as the only reason to refuse.
TEST_F(ToolInstall, UnknownProgramPathDownloadsNothing) {
  for (const std::string& path : std::vector<std::string>{"", "Flashdesk"}) {
    EXPECT_EQ(ToolInstallResult::kSwapFailed, InstallToolUpdate(Release(), path, {})) << path;
  }
  EXPECT_EQ(std::vector<std::string>{"Flashdesk"}, Entries(dir_));
  EXPECT_EQ(std::string::npos, server_.Log().find("RETR")) << server_.Log();
}

TEST(ToolInstallCut, ACutDownloadLeavesNothing) {
  test::TempHome home;
  test::Answerer answer;
  test::VsftpdServer server(256 * 1024);
  if (!server.running()) GTEST_SKIP() << "no vsftpd test server: " << server.error();
  server.WriteUpdateServerSettings();
  std::vector<std::uint8_t> big(2 * 1024 * 1024);
  // The low byte of i * 7 repeats every 256 bytes, and i / 4096 shifts it by one per 4096-byte
  // block: byte 0 is 0, byte 4096 is 1. Neighbouring blocks thus differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  server.Put("bin/app_v2.exe", big);
  const std::string dir = home.path() + "/program";
  fs::create_directories(dir);
  WriteBytes(dir + "/Flashdesk", {'o', 'l', 'd'}, 0755);
  int last = 0;
  // The hash is the right one for the whole file, so the failure can only come from the broken
  // transfer.
  const ToolInstallResult result =
      InstallToolUpdate({NewerVersionText(), "bin/app_v2.exe", Md5Hex(big)}, dir + "/Flashdesk", [&](int p) {
        last = p;
        // Every later report of 10 or more calls Stop again, so Stop has to bear repeated calls.
        if (p >= 10) server.Stop();  // the server goes away in the middle of the transfer
      });
  EXPECT_EQ(ToolInstallResult::kDownloadFailed, result);
  // At least 10 proves that the transfer was under way and the server was stopped; below 100
  // proves that it did not finish first.
  EXPECT_GE(last, 10);
  EXPECT_LT(last, 100);
  EXPECT_EQ(std::vector<std::string>{"Flashdesk"}, Entries(dir)) << "no partial file is left";
  EXPECT_TRUE(answer.starts().empty());
}

}  // namespace
