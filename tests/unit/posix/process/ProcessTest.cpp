#include "platform/CommandLine.h"
#include "platform/WinApi.h"
#include "platform/posix/process/ProcessArguments.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProcessTest : public testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& text, mode_t mode = 0755) {
    const std::string path = m_temp.Write(name, text);
    chmod(path.c_str(), mode);
    return path;
  }

  // A script that writes its arguments after the first, each ended by a 0
  // byte, into the file its first argument names.
  std::string ArgvScript(const std::string& name = "argv.sh") {
    return WriteFile(name, "#!/bin/sh\nout=\"$1\"; shift\nprintf '%s\\0' \"$@\" > \"$out\"\n");
  }

  // Starts the command line; the handles are the caller's.
  static BOOL Start(const std::u16string& commandLine, PROCESS_INFORMATION& info) {
    std::u16string writable = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    return CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  }

  static void RunToEnd(const std::u16string& commandLine) {
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(Start(commandLine, info));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(info.hProcess));
  }

  test::TempFolder m_temp{"velmar-process"};
  const std::string& m_dir = m_temp.Path();
};

TEST_F(ProcessTest, ArgumentsArriveWhole) {
  const std::string out = m_dir + "/out";
  const Args args = {Wide(ArgvScript()), Wide(out), u"a b", u"say \"hi\"", u"back\\slash\\", u"", u"tab\tand  two",
                     u"\\\"", u"gr\u00FC\u00DF"};
  RunToEnd(BuildCommandLine(args));
  std::string expected;
  for (const char* arg : {"a b", "say \"hi\"", "back\\slash\\", "", "tab\tand  two", "\\\"", "gr\xC3\xBC\xC3\x9F"})
    expected += std::string(arg) + '\0';
  EXPECT_EQ(ReadFile(out), expected);
}

TEST_F(ProcessTest, ProgramWithoutSlashIsLookedUpOnPath) {
  const std::string bin = m_dir + "/bin dir";
  std::filesystem::create_directory(bin);
  const std::string script = ArgvScript("bin dir/velmar-test-program");
  WriteFile("bin dir/not-executable", "#!/bin/sh\n", 0644);
  const char* oldPath = getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", ("/nonexistent:" + bin + ":" + saved).c_str(), 1);

  const std::string out = m_dir + "/out";
  RunToEnd(u"velmar-test-program " + Wide(out) + u" found");
  PROCESS_INFORMATION info = {};
  const BOOL startedUnexecutable = Start(u"not-executable", info);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(ReadFile(out), std::string("found") + '\0');
  EXPECT_FALSE(startedUnexecutable);
}

TEST_F(ProcessTest, ProgramsThatCannotStartFail) {
  WriteFile("plain.txt", "#!/bin/sh\n", 0644);
  WriteFile("garbage", "\x01\x02\x03 not a program\n", 0755);
  WriteFile("bad-interpreter", "#!/nonexistent/interpreter\n", 0755);
  const std::u16string dir = Wide(m_dir);
  const std::u16string cases[] = {
      dir + u"/missing", dir + u"/plain.txt", dir + u"/garbage", dir + u"/bad-interpreter", dir,
      u"velmar-no-such-program-anywhere", u"", u"   ",
  };
  for (const std::u16string& commandLine : cases) {
    PROCESS_INFORMATION info = {};
    EXPECT_FALSE(Start(commandLine, info)) << std::string(commandLine.begin(), commandLine.end());
    EXPECT_EQ(info.hProcess, nullptr);
  }
}

TEST_F(ProcessTest, WaitReturnsWhenTheChildEnds) {
  const std::string marker = m_dir + "/go";
  // Waits for the marker file, for ten seconds at most.
  const std::string script = WriteFile("wait.sh",
                                       "#!/bin/sh\ni=0\n"
                                       "while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n");
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start(Wide(script + " " + marker), info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));

  std::ofstream(marker) << "go";
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST_F(ProcessTest, ExitCodeIsTheStatusOnceTheWaitHasSeenTheEnd) {
  const struct {
    const char* script;
    DWORD code;
  } cases[] = {
      {"#!/bin/sh\nexit 0\n", 0},
      {"#!/bin/sh\nexit 7\n", 7},
      {"#!/bin/sh\nkill -TERM $$\n", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    const std::string script = WriteFile("status.sh", c.script);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(Start(Wide(script), info));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, c.code) << c.script;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
}

TEST_F(ProcessTest, ClosingTheHandleLeavesTheChildRunning) {
  const std::string marker = m_dir + "/go";
  const std::string out = m_dir + "/out";
  const std::string script = WriteFile("late.sh",
                                       "#!/bin/sh\ni=0\n"
                                       "while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                       "echo done > \"$2\"\n");
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start(Wide(script + " " + marker + " " + out), info));
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  std::ofstream(marker) << "go";
  int status = 0;
  ASSERT_EQ(waitpid(static_cast<pid_t>(info.dwProcessId), &status, 0), static_cast<pid_t>(info.dwProcessId));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(ReadFile(out), "done\n");
}

TEST_F(ProcessTest, ChildGetsNoDescriptorsBeyondTheStandardOnes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // inheritable on purpose
  const std::string out = m_dir + "/out";
  const std::string script =
      WriteFile("fds.sh", "#!/bin/sh\nif [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi > \"$2\"\n");
  RunToEnd(Wide(script + " " + std::to_string(fds[1]) + " " + out));
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(ReadFile(out), "closed\n");
}

TEST(CommandLineOfProcessTest, RebuiltFromTheArgumentsHandedOver) {
  // The test binary's own arguments, to put back afterwards.
  const std::string saved = ReadFile("/proc/self/cmdline");
  std::vector<std::string> savedArgs;
  for (size_t start = 0; start < saved.size();) {
    const size_t end = saved.find('\0', start);
    savedArgs.push_back(saved.substr(start, end - start));
    start = end + 1;
  }

  std::string args[] = {"/opt/my apps/velmar", "docs/intro.html", "a \"quoted\" b", "gr\xC3\xBC\xC3\x9F"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  SetProcessArguments(4, argv);
  const LPWSTR commandLine = GetCommandLineW();
  EXPECT_EQ(SplitCommandLine(commandLine),
            (Args{u"/opt/my apps/velmar", u"docs/intro.html", u"a \"quoted\" b", u"gr\u00FC\u00DF"}));
  EXPECT_EQ(CommandLineTail(commandLine), CString(u"docs/intro.html \"a \\\"quoted\\\" b\" gr\u00FC\u00DF"));

  std::vector<char*> savedArgv;
  for (std::string& arg : savedArgs) savedArgv.push_back(arg.data());
  SetProcessArguments(static_cast<int>(savedArgv.size()), savedArgv.data());
}

}  // namespace
