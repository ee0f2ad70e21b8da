// The machine on Windows: the processors the process may run on, the handles it may hold and
// holds, what the volume of a folder is (reached over a network, or a disk whose heads seek),
// and reading ahead, which the system does by itself for files read in sequence.
#include <algorithm>
#include <vector>

#include "fs/win32/win32.h"
// After windows.h, which it needs.
#include <winioctl.h>

namespace fs {

bool room_for_a_thread() {
  return true;  // a process's address space has no limit of its own here
}

bool address_space_limited() {
  return false;
}

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count == 0) count = static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  return std::max(1u, count);
}

std::size_t descriptor_limit() {
  // Handles are bounded by memory, not by a count; this many keeps a run within reason.
  return 16384;
}

void make_room_for_descriptors(std::size_t) {}

std::size_t descriptors_open() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return 3;
  return count;
}

namespace {

// The volume's root ("C:\", "\\server\share\") of a folder's path.
std::wstring volume_root(const Folder& folder) {
  std::vector<wchar_t> root(32767);
  if (!GetVolumePathNameW(folder.handle().full.c_str(), root.data(),
                          static_cast<DWORD>(root.size())))
    return {};
  return root.data();
}

bool seeks(const std::wstring& root) {
  // "\\?\C:\" or "C:\": the disk behind the drive letter, asked whether it pays for a seek.
  std::wstring drive = root.compare(0, 4, L"\\\\?\\") == 0 ? root.substr(4) : root;
  if (drive.size() < 2 || drive[1] != L':') return false;
  win32::Handle device(CreateFileW((L"\\\\.\\" + drive.substr(0, 2)).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  if (!device.valid()) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  return DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                         sizeof penalty, &returned, nullptr) &&
         returned >= sizeof penalty && penalty.IncursSeekPenalty;
}

}  // namespace

VolumeTraits volume_traits(const Folder& folder) {
  VolumeTraits traits;
  const std::wstring& full = folder.handle().full;
  const std::wstring root = volume_root(folder);
  const bool unc = full.compare(0, 8, L"\\\\?\\UNC\\") == 0 ||
                   (full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\?\\") != 0);
  if (unc || (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_REMOTE)) {
    traits.remote = true;
    traits.reads_in_flight = 64;
  } else if (!root.empty() && seeks(root)) {
    traits.reads_in_flight = 1;
  }
  return traits;
}

// Nothing to ask for: a copy opens its source for sequential reading, which the system's cache
// reads ahead of.
void prefetch(const Folder&, const std::string&) {}

}  // namespace fs
