/*
 * Makes uniquely named temporary folders, removes trees, reads and writes whole files, and
 * switches the working directory for a scope. The Windows half goes through "\\?\" paths and plain
 * Win32 calls, while the POSIX half uses the standard library. Both destructors ignore errors, so
 * a cleanup that fails does not fail the test.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace test {

TempDir::TempDir() {
  static std::atomic<unsigned> sequence{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    std::ostringstream name;
    // The clock value keeps processes apart and the counter keeps folders within one process
    // apart; if the name exists all the same, create_directory returns false and the next number
    // is tried.
    name << "corvanex-test-" << stamp << "-" << sequence++;
    path_ = stdfs::temp_directory_path() / name.str();
    if (stdfs::create_directory(path_)) break;
  }
  // Resolves symbolic links in the temporary path, so that it matches paths a program reports
  // after resolving them.
  path_ = stdfs::canonical(path_);
}

#ifdef _WIN32

namespace {

// The path with the "\\?\" prefix that lifts the usual length limit of the Win32 calls and
// keeps names as they are ("7." is not "7").
std::wstring long_form(const stdfs::path& file) {
  // Behind the prefix Windows no longer completes or tidies a path, so it must already be absolute
  // and use backslashes only.
  std::wstring text = stdfs::absolute(file).wstring();
  for (wchar_t& c : text)
    if (c == L'/') c = L'\\';
  return L"\\\\?\\" + text;
}

// Removes a tree through long paths: the standard library's own removal cannot take names
// that end in a dot or a space.
void remove_long_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A reparse point, such as a link to a folder, is removed itself and not entered, so what it
      // points to stays.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        remove_long_tree(path);
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void remove_tree(const stdfs::path& folder) {
  remove_long_tree(long_form(folder));
}

TempDir::~TempDir() {
  remove_tree(path_);
}

void write_file(const stdfs::path& file, const std::string& content) {
  const std::wstring full = long_form(file);
  // In "\\?\C:\a\b" index 7 is the "a", just past the drive's backslash. The search finds the one
  // at 8 and creates "\\?\C:\a"; the last part is left for the file. Folders that exist make the
  // call fail harmlessly.
  for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos;
       at = full.find(L'\\', at + 1))
    CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  const HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(handle);
}

std::string read_file(const stdfs::path& file) {
  // The plain form first: it finds "7." as the system stores it ("7"); the long form finds the
  // files that only it can reach.
  HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    handle = CreateFileW(long_form(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  CloseHandle(handle);
  return content;
}

#else

void remove_tree(const stdfs::path& folder) {
  std::error_code ignored;
  // Tests may leave read-only or unlistable folders behind; open them up before removal.
  for (auto it = stdfs::recursive_directory_iterator(folder, ignored);
       it != stdfs::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the increment that descends into the folder. Links are left out because
    // permissions() would follow them and change their target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
  }
  stdfs::remove_all(folder, ignored);
}

TempDir::~TempDir() {
  remove_tree(path_);
}

void write_file(const stdfs::path& file, const std::string& content) {
  // A bare file name has no parent, and an empty path cannot be created.
  if (file.has_parent_path()) stdfs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

#endif

// The previous folder is stored before the body changes it; a `path` that cannot be entered
// throws.
WorkingDirectory::WorkingDirectory(const stdfs::path& path) : previous_(stdfs::current_path()) {
  stdfs::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing where the previous folder is gone.
  stdfs::current_path(previous_, ignored);
}

}  // namespace test
