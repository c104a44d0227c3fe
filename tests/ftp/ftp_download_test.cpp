/*
 * Runs the FTP download functions against a Python FTP server on loopback and compares what they
 * return with the files it serves. The suite fills one folder and starts one plain server for all
 * its tests, while every test has its own home folder and its own captured debug text, which
 * teardown searches for the login. Downloads go to memory or to a file under that home, and
 * progress values are logged for checking. The last tests turn to silent, closed and TLS servers,
 * and to a server named in the profile settings.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/device_settings.h"
#include "device/ftp_download.h"
#include "ftp_test_server.h"
#include "platform/debug.h"
#include "platform/profile.h"
#include "tests/crypto/temp_home.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kUser[] = "tester";
const char kPassword[] = "s3cret-pass";

// The generator's sequence is fixed by the standard, so one seed gives the same bytes in every
// run.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// server or a download opens it. Existing content is replaced.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, just like an empty file, so existence has to
// be checked separately where it matters.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Progress values with the thread they arrived on.
struct ProgressLog {
  std::mutex mutex;
  std::vector<int> values;
  std::vector<std::thread::id> threads;
  // The callback holds a pointer to this log, so the log must outlive the download. Tests read the
  // vectors without the lock, which is fine only after the download has returned or its thread was
  // joined.
  ProgressCallback Callback() {
    return [this](int p) {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(p);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

// Values must rise strictly: 0, 40, 100 passes, while 0, 40, 40, 100 fails at 2. The size check
// comes first because front() and back() need a non-empty vector.
void ExpectCompleteProgress(const std::vector<int>& values) {
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(0, values.front());
  EXPECT_EQ(100, values.back());
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]) << "at " << i;
}

class FtpDownload : public ::testing::Test {
 protected:
  // The files are written before the server starts. The process id in the folder name keeps test
  // programs running at the same time apart.
  static void SetUpTestSuite() {
    folder_ = new std::string(fs::temp_directory_path() / ("flashdesk-ftp-" + std::to_string(getpid())));
    const fs::path root = fs::path(*folder_) / "root";
    fs::create_directories(root);
    WriteFile(root / "image.bin", RandomBytes(300 * 1024 + 7, 1));
    WriteFile(root / "empty.bin", {});
    WriteFile(root / "sub dir" / "a#b c.bin", RandomBytes(5000, 2));
    // These files all hold the same 64 KiB, so any difference in how their downloads end comes
    // from how the server treats the name.
    for (const char* name : {"cut.bin", "stall-data.bin", "stall-reply.bin", "huge-size.bin", "size-long.bin",
                             "size-short.bin", "no-size.bin"}) {
      WriteFile(root / name, RandomBytes(64 * 1024, 3));
    }
    server_ = new FtpTestServer(root.string(), kUser, kPassword);
  }
  // The server goes first, because its root and its log file lie in the folder removed next. The
  // error_code overload keeps a failed removal from throwing.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    fs::remove_all(*folder_, ec);
    delete folder_;
  }
  void SetUp() override {
    ASSERT_NE(0, server_->port()) << "the FTP test server did not start (python3-pyftpdlib installed?)";
    // The lock is needed because a trace can come from a thread that the test started.
    previousCapture_ = platform::SetDebugCapture([this](const std::string& t) {
      std::lock_guard<std::mutex> lock(traceMutex_);
      traces_ += t;
    });
  }
  void TearDown() override {
    // The capture refers to this fixture, so it is taken off before the fixture dies, and before
    // traces_ is read without the lock.
    platform::SetDebugCapture(previousCapture_);
    // Credentials never reach the traces.
    EXPECT_EQ(std::string::npos, traces_.find(kPassword));
    EXPECT_EQ(std::string::npos, traces_.find(kUser));
  }

  // The shared server speaks plain FTP, so TLS is switched off here. The short stall timeout keeps
  // the tests with a silent server brief.
  FtpOptions Options() const {
    FtpOptions o;
    o.port = server_->port();
    o.requireTls = false;
    o.connectTimeout = std::chrono::seconds(5);
    o.stallTimeout = std::chrono::seconds(1);
    return o;
  }
  fs::path Root() const { return fs::path(*folder_) / "root"; }
  // Creates the folder as a side effect. LocalFolderEntries relies on that, since iterating a
  // missing folder throws, so call Local first.
  fs::path Local(const std::string& name) const {
    const fs::path dir = home_.path() + std::string("/downloads");
    fs::create_directories(dir);
    return dir / name;
  }
  std::vector<std::string> LocalFolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_.path() + std::string("/downloads"))) {
      names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string* folder_;
  static FtpTestServer* server_;
  TempHome home_;
  std::mutex traceMutex_;
  std::string traces_;
  std::function<void(const std::string&)> previousCapture_;
};

std::string* FtpDownload::folder_ = nullptr;
FtpTestServer* FtpDownload::server_ = nullptr;

TEST_F(FtpDownload, ToMemoryWithProgressOnTheWorkingThread) {
  ProgressLog log;
  std::vector<std::uint8_t> bytes;
  std::thread::id worker;
  // A separate thread makes the check meaningful: its id differs from the test's own, so a
  // callback arriving on any other thread shows up.
  std::thread t([&] {
    worker = std::this_thread::get_id();
    bytes = FtpReadToMemory("127.0.0.1", kUser, kPassword, log.Callback(), "/image.bin", Options());
  });
  t.join();
  EXPECT_EQ(ReadFile(Root() / "image.bin"), bytes);
  ExpectCompleteProgress(log.values);
  for (const auto& id : log.threads) EXPECT_EQ(worker, id);
  // 300 * 1024 + 7 = 307207, the size written by SetUpTestSuite.
  EXPECT_NE(std::string::npos, traces_.find("File Size : 307207\n"));
}

TEST_F(FtpDownload, ToFileWithProgress) {
  ProgressLog log;
  const fs::path target = Local("image.bin");
  // The remote name has no leading slash here and has one in the second download; both must reach
  // the same file.
  ASSERT_TRUE(FtpReadToFile("127.0.0.1", kUser, kPassword, log.Callback(), "image.bin", target.string(),
                            Options()));
  EXPECT_EQ(ReadFile(Root() / "image.bin"), ReadFile(target));
  ExpectCompleteProgress(log.values);
  EXPECT_EQ(std::vector<std::string>{"image.bin"}, LocalFolderEntries());  // no temporary left

  // Replacing an existing file, without a progress callback.
  WriteFile(target, {1, 2, 3});
  ASSERT_TRUE(FtpReadToFile("127.0.0.1", kUser, kPassword, {}, "/image.bin", target.string(), Options()));
  EXPECT_EQ(ReadFile(Root() / "image.bin"), ReadFile(target));
}

TEST_F(FtpDownload, EmptyFileAndEncodedPath) {
  ProgressLog log;
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, log.Callback(), "/empty.bin", Options()).empty());
  // With no data the progress stops at 0 and never reports 100, so ExpectCompleteProgress does not
  // fit here. An empty vector is also what a failed read gives; the file download below tells the
  // two apart by its result.
  EXPECT_EQ(std::vector<int>{0}, log.values);

  ProgressLog fileLog;
  const fs::path target = Local("empty.bin");
  ASSERT_TRUE(FtpReadToFile("127.0.0.1", kUser, kPassword, fileLog.Callback(), "/empty.bin", target.string(),
                            Options()));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(0u, fs::file_size(target));
  EXPECT_EQ(std::vector<int>{0}, fileLog.values);

  // In a URL a raw # would start the fragment and cut the path short, and a space is not allowed,
  // so this name arrives only if the path is encoded.
  EXPECT_EQ(ReadFile(Root() / "sub dir" / "a#b c.bin"),
            FtpReadToMemory("127.0.0.1", kUser, kPassword, {}, "/sub dir/a#b c.bin", Options()));
}

// One download that must fail. alsoToFile repeats it with a local target, to see what becomes of a
// file already there.
struct FailureCase {
  const char* what;
  std::string password;
  std::string remote;
  bool alsoToFile;
};

TEST_F(FtpDownload, FailuresGiveNothing) {
  const FailureCase cases[] = {
      {"wrong password", "wrong", "/image.bin", true},
      {"missing file", kPassword, "/nothing-here.bin", true},
      {"cut transfer", kPassword, "/cut.bin", true},
      {"size of 4 GiB", kPassword, "/huge-size.bin", true},
      {"size above the data", kPassword, "/size-long.bin", true},
      {"size below the data", kPassword, "/size-short.bin", true},
      {"no size", kPassword, "/no-size.bin", false},
      {"stall in the data", kPassword, "/stall-data.bin", true},
      {"no reply to RETR", kPassword, "/stall-reply.bin", false},
      {"line break in the path", kPassword, "/image.bin\r\nDELE image.bin", false},
      {"folder", kPassword, "/sub dir/", false},
      {"empty path", kPassword, "", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressLog log;
    const auto start = Clock::now();
    EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, c.password, log.Callback(), c.remote, Options()).empty());
    // The stall timeout (1 s) ends a silent server; generous bound for a loaded machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    // Even a download that fails at once, such as the one with an empty path, has reported 0
    // first.
    ASSERT_FALSE(log.values.empty());
    EXPECT_EQ(0, log.values.front());
    if (!c.alsoToFile) continue;
    // A file that was there before stays as it was, and nothing partial is left beside it.
    const fs::path target = Local("target.bin");
    // Written anew for each case, so damage done by one case cannot hide in the next.
    WriteFile(target, {9, 8, 7});
    EXPECT_FALSE(FtpReadToFile("127.0.0.1", kUser, c.password, {}, c.remote, target.string(), Options()));
    EXPECT_EQ((std::vector<std::uint8_t>{9, 8, 7}), ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"target.bin"}, LocalFolderEntries());
  }
  // The part after the line break would reach the server as a command of its own; its text must
  // not show up in the traces of any case.
  EXPECT_EQ(std::string::npos, traces_.find("DELE"));
}

TEST_F(FtpDownload, SizeLimitAndLocalFailures) {
  FtpOptions small = Options();
  // The file asked for has 5000 bytes, five times this limit.
  small.maxSize = 1000;
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, {}, "/sub dir/a#b c.bin", small).empty());
  EXPECT_FALSE(FtpReadToFile("127.0.0.1", kUser, kPassword, {}, "/image.bin",
                             home_.path() + "/no/such/folder/x.bin", Options()));
  // A cut transfer into a new file leaves no file at all.
  const fs::path target = Local("new.bin");
  EXPECT_FALSE(FtpReadToFile("127.0.0.1", kUser, kPassword, {}, "/cut.bin", target.string(), Options()));
  EXPECT_TRUE(LocalFolderEntries().empty());
  EXPECT_FALSE(FtpReadToFile("127.0.0.1", kUser, kPassword, {}, "/image.bin", "", Options()));
  // A throwing progress callback ends the download as a failure.
  int calls = 0;
  auto throwing = [&](int p) {
    // The count must stay at 3, which also shows that the callback is not called again after it
    // has thrown.
    if (++calls == 3) throw std::runtime_error("stop");
  };
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, throwing, "/image.bin", Options()).empty());
  EXPECT_EQ(3, calls);
}

TEST_F(FtpDownload, UnreachableServers) {
  // A listener that never accepts: the greeting never comes.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, and getsockname reads it back. The
  // kernel completes connections for a listening socket by itself, so the client connects and then
  // waits for a greeting.
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(s, 4));
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  FtpOptions silent = Options();
  silent.port = ntohs(a.sin_port);
  auto start = Clock::now();
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, {}, "/image.bin", silent).empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  close(s);  // now nothing listens there
  start = Clock::now();
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, {}, "/image.bin", silent).empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  // Options() points at the running server, so these two fail because of the host text alone. The
  // second would name a working address if its user part were accepted.
  EXPECT_TRUE(FtpReadToMemory("bad host name", kUser, kPassword, {}, "/image.bin", Options()).empty());
  EXPECT_TRUE(FtpReadToMemory("user:pw@127.0.0.1", kUser, kPassword, {}, "/image.bin", Options()).empty());
}

TEST_F(FtpDownload, TlsIsRequiredAndVerified) {
  // A plain server is refused when TLS is required.
  FtpOptions tls = Options();
  tls.requireTls = true;
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, {}, "/image.bin", tls).empty());
  EXPECT_NE(std::string::npos, traces_.find("SSL")) << traces_;

  // A TLS server whose self-signed certificate the system does not trust is refused before the login.
  const fs::path dir = fs::path(*folder_) / "tls";
  fs::create_directories(dir);
  // A second server only for this test, stopped when the test leaves its scope.
  FtpTestServer server(Root().string(), kUser, kPassword, dir.string());
  if (server.port() == 0) GTEST_SKIP() << "no TLS test server (python3-openssl missing?)";
  tls.port = server.port();
  // Dropping the plain server's traces makes sure that the word looked for below comes from the
  // TLS attempt.
  traces_.clear();
  EXPECT_TRUE(FtpReadToMemory("127.0.0.1", kUser, kPassword, {}, "/image.bin", tls).empty());
  EXPECT_NE(std::string::npos, traces_.find("certificate")) << traces_;
}

TEST_F(FtpDownload, FromTheConfiguredServer) {
  // Enciphered with the default AES key: "127.0.0.1", "tester", "s3cret-pass".
  ASSERT_TRUE(platform::WriteProfileString("UpdateServer", "Server", "c9bdddca9e3b14687f9c91f0f787fc58"));
  ASSERT_TRUE(platform::WriteProfileString("UpdateServer", "User", "932dc8b6e315211b2840b40a30288812"));
  ASSERT_TRUE(platform::WriteProfileString(
      "UpdateServer", "Password", "1a31cd2997fa5dc0f741e8c1996d2637d83f3b4d66ed27d3f2c274e243b05ae4"));
  ASSERT_TRUE(platform::WriteProfileInt("UpdateServer", "Port", server_->port()));
  // TLS is required unless the settings allow plain FTP.
  EXPECT_TRUE(DownloadToMemory("/image.bin", {}).empty());
  // Only this setting changes between the refused download above and the successful one below, so
  // the settings are read again for each download.
  ASSERT_TRUE(platform::WriteProfileInt("UpdateServer", "PlainFtp", 1));

  ProgressLog log;
  EXPECT_EQ(ReadFile(Root() / "image.bin"), DownloadToMemory("/image.bin", log.Callback()));
  ExpectCompleteProgress(log.values);
  const fs::path target = Local("fw_data");
  ASSERT_TRUE(DownloadFileFromServer("/image.bin", target.string(), {}));
  EXPECT_EQ(ReadFile(Root() / "image.bin"), ReadFile(target));
  // The cut download must leave the image from the previous step in place, not a part of the new
  // one.
  EXPECT_FALSE(DownloadFileFromServer("/cut.bin", target.string(), {}));
  EXPECT_EQ(ReadFile(Root() / "image.bin"), ReadFile(target));
}

}  // namespace
