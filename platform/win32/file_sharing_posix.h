// Internal to the Linux stand-in: the share modes of the process's open files. Windows lets a
// file be opened only when the new open's share mode admits the access that every other open
// handle of the file already has, and their share modes admit the new access; Linux enforces
// nothing, so the stand-in keeps the opens of each file here and judges each new one as
// Windows would.
#pragma once

#include <sys/types.h>

#include <memory>

#include "platform/win32/win32.h"

namespace norvane::posix {

// A file on disk, whatever name it was opened by.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// One open handle's claim on its file; it ends with the handle.
class ShareClaim {
 public:
  virtual ~ShareClaim() = default;
};

// Claims the file for an open with Windows' `desiredAccess` and `shareMode`; null when that
// conflicts with an open handle of the same file (ERROR_SHARING_VIOLATION).
std::unique_ptr<ShareClaim> ClaimFileShare(FileIdentity file, DWORD desiredAccess,
                                           DWORD shareMode);
// Whether every open handle of the file lets it be deleted (FILE_SHARE_DELETE).
bool FileMayBeDeleted(FileIdentity file);

// Whether some process, this one or another, has the file behind `readOnlyFd` (a descriptor
// opened read-only) open for writing, as far as Linux tells: Windows judges share modes among
// all processes, so an open that does not share writing fails while another program writes
// the file. False where it cannot be told (a file system without leases, a file of another
// owner).
bool OpenForWritingAnywhere(int readOnlyFd);

}  // namespace norvane::posix
