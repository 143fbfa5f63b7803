// GetVersionExW: the version a Windows NT system reports to a program without a manifest.
#include "platform/win32/errors_posix.h"

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW versionInformation) {
  if (!versionInformation || versionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    return norvane::posix::FailWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  // What Windows reports to a program that declares no newer version: 6.2, build 9200.
  versionInformation->dwMajorVersion = 6;
  versionInformation->dwMinorVersion = 2;
  versionInformation->dwBuildNumber = 9200;
  versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  versionInformation->szCSDVersion[0] = 0;
  return TRUE;
}
