// Paths and text on Windows: the tool's UTF-8 and the system's UTF-16, converted strictly both
// ways; what the user typed resolved by the system; the names a folder may hold.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/win32/win32.h"

namespace fs::win32 {

bool to_wide(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                             length) == length;
}

bool to_utf8(const std::wstring& wide, std::string& text) {
  text.clear();
  if (wide.empty()) return true;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr,
                                         0, nullptr, nullptr);
  if (length <= 0) return false;
  text.resize(static_cast<std::size_t>(length));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), length,
                             nullptr, nullptr) == length;
}

std::string utf8_for_display(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::wstring wide_for_display(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::wstring full_path(const std::wstring& typed) {
  // Asked with room for the longest path at once (32,767 units, whose bytes a UNICODE_STRING
  // still counts): Wine reads through a null buffer when asked the length alone of a
  // drive-relative path ("C:.") whose drive has a current folder.
  std::vector<wchar_t> buffer(32767);
  const DWORD length =
      GetFullPathNameW(typed.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (length == 0 || length >= buffer.size()) return {};
  return std::wstring(buffer.data(), length);
}

std::wstring long_form(const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool is_device_name(const std::string& path) {
  std::string name = path;
  if (!name.empty() && name.back() == ':') name.pop_back();
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : plain)
    if (name == device) return true;
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

Result<Folder> open_folder_of(const std::string& path, std::string& name) {
  std::string part;
  std::size_t last = std::string::npos;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (is_separator(path[i])) last = i;
  if (last == std::string::npos && path.size() >= 2 && path[1] == ':') {
    part = path.substr(0, 2);  // "C:name": the name in the folder current on C:
    name = path.substr(2);
  } else if (last == std::string::npos) {
    name = path;
  } else {
    // "\name" and "C:\name" keep the separator: the root, not the current folder.
    part = path.substr(0, last == 0 || (last == 2 && path[1] == ':') ? last + 1 : last);
    name = path.substr(last + 1);
  }
  if (name.empty()) return error_status(ERROR_ACCESS_DENIED);
  return Folder::open(part.empty() ? "." : part.c_str());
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
  // holds, reached through relative opens. Names are UTF-16 there: UTF-8 that is not valid
  // text names nothing.
  std::wstring wide;
  if (name.empty() || !win32::to_wide(name, wide) || wide.size() > 255) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr)
      return false;
  return true;
}

}  // namespace fs
