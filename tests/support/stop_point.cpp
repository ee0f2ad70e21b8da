// The named stop point on Windows: the program's own entries for the calls that make, name and
// write files (NtCreateFile, NtSetInformationFile, WriteFile) are pointed at ours, which count
// the calls of the point's kind and its text and stop the process at the one named, then make
// the call.
// Only the calls of the program's own code pass here: those of the system's libraries (the log's
// own file among them) go straight to the system.
#include "support/stop_point.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace test {
namespace {

using CreateCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using InformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                         FILE_INFORMATION_CLASS);
using WriteCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

struct Point {
  std::string kind;
  std::string text;
  bool at_end = false;  // TEXT ended in "$"
  int number = 0;
  int signal = 9;
  std::string log;
  bool (*handled)() = nullptr;
  std::string hold;
  std::atomic<int> seen{0};
};
Point point;
CreateCall system_create = nullptr;
InformationCall system_information = nullptr;
WriteCall system_write = nullptr;

std::string utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr,
                      nullptr);
  std::replace(narrow.begin(), narrow.end(), '\\', '/');
  return narrow;
}

// The path of what `handle` is open on, as the system gives it, with '/'.
std::string path_of(HANDLE handle) {
  std::vector<wchar_t> path(32768);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length == 0 || length >= path.size()) return "?";
  std::string text = utf8(path.data(), length);
  if (text.rfind("//?/", 0) == 0) text.erase(0, 4);
  return text;
}

// `name` in the folder `root`, where the call names one.
std::string path_at(HANDLE root, const wchar_t* name, std::size_t length) {
  const std::string relative = utf8(name, length);
  return root == nullptr ? relative : path_of(root) + "/" + relative;
}

bool holds_text(const std::string& line) {
  if (!point.at_end) return line.find(point.text) != std::string::npos;
  return line.size() >= point.text.size() &&
         line.compare(line.size() - point.text.size(), point.text.size(), point.text) == 0;
}

void maybe_stop(const std::string& line) {
  if (!holds_text(line) || point.seen.fetch_add(1) + 1 != point.number) return;
  std::ofstream(point.log, std::ios::app) << "stop " << line << '\n';
  if (point.signal == 9) TerminateProcess(GetCurrentProcess(), 137);
  if (point.signal == 0) {
    for (int waited = 0; waited < 300000; ++waited) {
      if (GetFileAttributesA(point.hold.c_str()) != INVALID_FILE_ATTRIBUTES) return;
      Sleep(1);
    }
    return;
  }
  // Sent to every process of the program's console, this one among them, on a thread of the
  // system's; the call waits here for the handler, so that the stop comes at this point.
  // A process with no console of its own cannot be sent one: it ends with a status no run
  // gives, rather than going on unstopped.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) TerminateProcess(GetCurrentProcess(), 70);
  for (int waited = 0; !point.handled() && waited < 120000; ++waited) Sleep(1);
}

NTSTATUS NTAPI counted_create(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                              PIO_STATUS_BLOCK io, PLARGE_INTEGER allocation, ULONG file_attributes,
                              ULONG share, ULONG disposition, ULONG options, PVOID extended,
                              ULONG extended_length) {
  const bool makes = disposition != FILE_OPEN && disposition != FILE_OVERWRITE &&
                     (options & FILE_DIRECTORY_FILE) == 0;
  if (point.kind == "create" && makes && attributes != nullptr && attributes->ObjectName != nullptr)
    maybe_stop("create " + path_at(attributes->RootDirectory, attributes->ObjectName->Buffer,
                                   attributes->ObjectName->Length / sizeof(wchar_t)));
  return system_create(handle, access, attributes, io, allocation, file_attributes, share,
                       disposition, options, extended, extended_length);
}

NTSTATUS NTAPI counted_information(HANDLE file, PIO_STATUS_BLOCK io, PVOID information,
                                   ULONG length, FILE_INFORMATION_CLASS kind) {
  if (point.kind == "rename" && kind == FileRenameInformation && information != nullptr) {
    const auto* rename = static_cast<const FILE_RENAME_INFORMATION*>(information);
    maybe_stop(
        "rename " + path_of(file) + " " +
        path_at(rename->RootDirectory, rename->FileName, rename->FileNameLength / sizeof(wchar_t)));
  }
  return system_information(file, io, information, length, kind);
}

BOOL WINAPI counted_write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  if (GetFileType(file) == FILE_TYPE_DISK) maybe_stop("write " + path_of(file));
  return system_write(file, data, size, written, overlapped);
}

// Points the program's entry for `function` of `library` at `ours`; the system's is kept in
// `system`.
template <typename Call>
bool replace_import(const char* library, const char* function, Call ours, Call& system) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
      DWORD was = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was))
        return false;
      system = reinterpret_cast<Call>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(ours);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
      return true;
    }
  }
  return false;
}

}  // namespace

bool stop_at(const std::string& at, int signal, const std::string& log, bool (*handled)(),
             const std::string& hold) {
  const std::size_t first = at.find(':');
  const std::size_t last = at.rfind(':');
  if (first == std::string::npos || last == first) return false;
  point.kind = at.substr(0, first);
  point.text = at.substr(first + 1, last - first - 1);
  point.at_end = !point.text.empty() && point.text.back() == '$';
  if (point.at_end) point.text.pop_back();
  point.number = std::atoi(at.c_str() + last + 1);
  point.signal = signal;
  point.log = log;
  point.handled = handled;
  point.hold = hold;
  if (point.kind == "create")
    return replace_import("ntdll.dll", "NtCreateFile", &counted_create, system_create);
  if (point.kind == "rename")
    return replace_import("ntdll.dll", "NtSetInformationFile", &counted_information,
                          system_information);
  if (point.kind == "write")
    return replace_import("kernel32.dll", "WriteFile", &counted_write, system_write);
  return false;
}

}  // namespace test
