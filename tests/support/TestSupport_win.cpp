// Child processes, the folder lock, the silent endpoint and read-only entries
// of the tests on Windows (run under Wine here).
#include "tests/support/TestSupport.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "Launcher/Process/Process.h"
#include "Util/Text.h"

namespace testing_support {

namespace {

std::wstring wide(const std::string& text) { return _Util::fromUtf8(text); }

// Owns a kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& argument : argv) line += (line.empty() ? L"" : L" ") + Launcher::quoteWindowsArgument(wide(argument));
  return line;
}

std::wstring upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
  return text;
}

// Our environment with `env` applied, as the block CreateProcessW takes:
// names compare without case and the block is sorted the way Windows keeps it.
std::wstring environmentBlock(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> merged;  // by upper-case name
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const auto eq = text.find(L'=', 1);  // "=C:=C:\\x" names start with '='
    if (eq != std::wstring::npos) merged[upper(text.substr(0, eq))] = {text.substr(0, eq), text.substr(eq + 1)};
  }
  ::FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : env) {
    if (value) {
      merged[upper(wide(name))] = {wide(name), wide(*value)};
    } else {
      merged.erase(upper(wide(name)));
    }
  }
  std::wstring block;
  for (const auto& [key, entry] : merged) block += entry.first + L"=" + entry.second + L'\0';
  return block + L'\0';
}

HANDLE inheritable(HANDLE handle) {
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

Handle openNul() {
  SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING, 0,
                              nullptr));
}

// Starts `argv` with the given standard handles; the caller owns the result.
PROCESS_INFORMATION start(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env, HANDLE in, HANDLE out,
                          HANDLE err) {
  std::wstring line = commandLine(argv);
  std::wstring block = environmentBlock(env);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(wide(argv.at(0)).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup, &process))
    throw std::runtime_error("cannot start " + argv.at(0) + ": error " + std::to_string(::GetLastError()));
  ::CloseHandle(process.hThread);
  return process;
}

// Reads what the pipe holds now, without waiting; true when it read anything.
bool drain(HANDLE pipe, std::string* text) {
  bool read = false;
  DWORD available = 0;
  while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char buffer[4096];
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof(buffer)), &n, nullptr) || n == 0) break;
    text->append(buffer, n);
    read = true;
  }
  return read;
}

int exitCodeOf(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring key = wide(name);
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(key.c_str(), value.data(), size));
  return _Util::toUtf8(value);
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // Both copies: the C runtime's (getenv) and the process's (what children get).
  const std::wstring key = wide(name);
  ::_wputenv_s(key.c_str(), value ? wide(*value).c_str() : L"");
  ::SetEnvironmentVariableW(key.c_str(), value ? wide(*value).c_str() : nullptr);
}

LauncherDirLock::LauncherDirLock() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path lock = std::filesystem::path(std::wstring(self, length)).parent_path() / ".launcher-dir.lock";
  const HANDLE file = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, 0, nullptr);
  lock_ = reinterpret_cast<std::intptr_t>(file);
  OVERLAPPED whole = {};
  if (file != INVALID_HANDLE_VALUE) ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

LauncherDirLock::~LauncherDirLock() {
  const HANDLE file = reinterpret_cast<HANDLE>(lock_);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env, double timeoutSeconds) {
  SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, FALSE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &security, 0) || !::CreatePipe(&errRead, &errWrite, &security, 0))
    throw std::runtime_error("pipe failed");
  Handle outReader(outRead), outWriter(inheritable(outWrite)), errReader(errRead), errWriter(inheritable(errWrite));
  Handle nul = openNul();
  const PROCESS_INFORMATION started = start(argv, env, nul.get(), outWriter.get(), errWriter.get());
  Handle process(started.hProcess);
  // Our copies of the write ends go, so that the reads end with the program.
  outWriter.reset();
  errWriter.reset();

  // The pipes are read until the program ends, not until they close: a
  // process the program started (Wine's desktop process, for one) may keep
  // their write ends for its own life.
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (bool ended = false;;) {
    const bool read = drain(outReader.get(), &result.out) | drain(errReader.get(), &result.err);
    if (ended) break;  // after a last read of what it wrote before it ended
    if (::WaitForSingleObject(process.get(), read ? 0 : 20) == WAIT_OBJECT_0) {
      ended = true;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      ::TerminateProcess(process.get(), 128 + 9);
      ::WaitForSingleObject(process.get(), INFINITE);
      ended = true;
    }
  }
  result.exitCode = exitCodeOf(process.get());
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::filesystem::path& output, int passFd) {
  if (passFd >= 0) throw std::invalid_argument("no descriptor passing on Windows");
  SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
  Handle out(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &security, CREATE_ALWAYS, 0, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + output.string());
  Handle nul = openNul();
  // A job that kills what it holds when its last handle closes: kept open for
  // the life of the test process, so the program ends with it.
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  const PROCESS_INFORMATION started = start(argv, env, nul.get(), out.get(), out.get());
  ::AssignProcessToJobObject(job, started.hProcess);
  process_ = reinterpret_cast<std::intptr_t>(started.hProcess);
}

ChildProcess::~ChildProcess() {
  signal(15);
  wait(std::chrono::hours(1));
  ::CloseHandle(reinterpret_cast<HANDLE>(process_));
}

void ChildProcess::signal(int number) {
  if (!exitCode_) ::TerminateProcess(reinterpret_cast<HANDLE>(process_), static_cast<UINT>(128 + number));
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  if (!exitCode_ && ::WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0)
    exitCode_ = exitCodeOf(process);
  return exitCode_;
}

// Making a volume needs administrator rights and a virtual disk, which a test
// run under Wine has not.
SmallVolume::SmallVolume(const std::filesystem::path& at, size_t)
    : at_(at), failure_("no small volume on Windows") {}

SmallVolume::~SmallVolume() = default;

SilentEndpoint::SilentEndpoint() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::intptr_t>(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  // The system completes the connections in the backlog; nobody accepts them.
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

SilentEndpoint::~SilentEndpoint() {
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) ::closesocket(static_cast<SOCKET>(socket_));
  ::WSACleanup();
}

std::string SilentEndpoint::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/rum"; }

FileHold::FileHold(const std::filesystem::path& path, bool shareReading) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, shareReading ? FILE_SHARE_READ : 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileHold::~FileHold() { release(); }

void FileHold::release() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

void setReadOnly(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

bool isReadOnly(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace testing_support
