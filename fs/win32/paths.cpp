// Paths and errors on Windows: the system's own texts for error codes, the conversions between
// the tool's narrow text and the wide calls, and the "\\?\" paths the system is given.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "fs/win32/win32.h"

namespace fs::win32 {

namespace {

ErrorKind kind_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::too_long;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::no_space;
    case ERROR_DIRECTORY:
      return ErrorKind::not_a_folder;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::busy;
    default:
      return ErrorKind::other;
  }
}

std::string error_text(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(error);
  return text;
}

bool is_relative(const std::string& path) {
  return !path.empty() && !is_separator(path[0]) && !(path.size() >= 2 && path[1] == ':');
}

std::mutex working_mutex;
std::wstring working_folder;  // empty: ask the system

}  // namespace

Status error_status(DWORD error) {
  return Status::failure(kind_of(error), error_text(error));
}

Status last_error() {
  return error_status(GetLastError());
}

std::wstring child_of(const std::wstring& folder, const std::string& name) {
  return folder + (folder.empty() || folder.back() == L'\\' ? L"" : L"\\") + widen(name);
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                        nullptr, nullptr);
  return bytes;
}

std::wstring full_path(const std::string& typed) {
  const std::wstring wide = widen(typed);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, buffer.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  return std::wstring(buffer.data(), length);
}

std::wstring long_form(const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring typed_path(const std::string& path) {
  const std::wstring full = full_path(path);
  return full.empty() ? widen(path) : long_form(full);
}

std::wstring walked_path(const std::string& path) {
  if (!is_relative(path)) return typed_path(path);
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(working_mutex);
    folder = working_folder;
  }
  if (folder.empty()) folder = full_path(".");
  std::wstring relative = widen(path);
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return long_form(folder + relative);
}

void set_working_folder(const std::wstring& full) {
  std::lock_guard<std::mutex> lock(working_mutex);
  working_folder = full;
}

}  // namespace fs::win32

namespace fs {

char host_separator() {
  return '\\';
}

std::string host_path(const char* text) {
  std::string host(text);
  std::replace(host.begin(), host.end(), '/', '\\');
  return host;
}

std::string host_join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (win32::is_separator(folder.back()) || folder.back() == ':') return folder + name;
  return folder + '\\' + name;
}

bool mask_has_folder_part(const char* mask) {
  return std::strpbrk(mask, "\\/:") != nullptr;
}

bool names_a_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':';
}

bool name_is_valid(const std::string& name) {
  // What NTFS names may not hold; trailing dots and spaces and device names are names it
  // holds, reached through "\\?\" paths.
  if (name.empty() || win32::widen(name).size() > 255) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr)
      return false;
  return true;
}

}  // namespace fs
