// The share modes of the process's open files, judged as Windows judges them.
#include "platform/win32/file_sharing_posix.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace norvane::posix {
namespace {

// What an open does with its file, as far as sharing goes: an open for attributes only
// (no read, write or delete access) conflicts with nothing.
struct Uses {
  bool read;
  bool write;
  bool remove;
};

Uses UsesOf(DWORD desiredAccess) {
  return {(desiredAccess & GENERIC_READ) != 0, (desiredAccess & GENERIC_WRITE) != 0,
          (desiredAccess & DELETE) != 0};
}

struct Open {
  FileIdentity file;
  Uses uses;
  DWORD shareMode;
  const void* owner;
};

// Whether `shareMode` lets another handle do what `uses` says.
bool Admits(DWORD shareMode, const Uses& uses) {
  return (!uses.read || (shareMode & FILE_SHARE_READ) != 0) &&
         (!uses.write || (shareMode & FILE_SHARE_WRITE) != 0) &&
         (!uses.remove || (shareMode & FILE_SHARE_DELETE) != 0);
}

class Opens {
 public:
  static Opens& Instance() {
    static Opens* opens = new Opens;  // never destroyed: handles may close during exit
    return *opens;
  }

  bool Claim(const Open& open) {
    // An open that neither reads, writes nor deletes is not judged and binds no one.
    if (!open.uses.read && !open.uses.write && !open.uses.remove) return true;
    std::lock_guard<std::mutex> hold(lock_);
    for (const Open& other : opens_) {
      if (!(other.file == open.file)) continue;
      if (!Admits(other.shareMode, open.uses) || !Admits(open.shareMode, other.uses)) {
        return false;
      }
    }
    opens_.push_back(open);
    return true;
  }

  void Release(const void* owner) {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(opens_, [owner](const Open& open) { return open.owner == owner; });
  }

  bool MayDelete(FileIdentity file) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::none_of(opens_.begin(), opens_.end(), [&](const Open& open) {
      return open.file == file && (open.shareMode & FILE_SHARE_DELETE) == 0;
    });
  }

 private:
  std::mutex lock_;
  std::vector<Open> opens_;
};

class Claim final : public ShareClaim {
 public:
  ~Claim() override { Opens::Instance().Release(this); }
};

}  // namespace

std::unique_ptr<ShareClaim> ClaimFileShare(FileIdentity file, DWORD desiredAccess,
                                           DWORD shareMode) {
  auto claim = std::make_unique<Claim>();
  if (!Opens::Instance().Claim({file, UsesOf(desiredAccess), shareMode, claim.get()})) {
    return nullptr;
  }
  return claim;
}

bool FileMayBeDeleted(FileIdentity file) { return Opens::Instance().MayDelete(file); }

bool OpenForWritingAnywhere(int readOnlyFd) {
  // A read lease cannot be taken on a file that is open for writing anywhere. One taken is
  // given back at once, so that a writer's open is held up for no longer than that.
  if (::fcntl(readOnlyFd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(readOnlyFd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

}  // namespace norvane::posix
