// The Win32 surface the product uses: base types, result codes, files, synchronisation,
// threads, modules and the registry. On Windows this is the system's own <windows.h>.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Adjacent literals are joined, so WSTR("ab") is one wide literal. The argument must itself be a
// literal, not a variable.
#define WSTR(s) L"" s

#else

#include <cstddef>
#include <cstdint>

// The u prefix gives char16_t, which is what WCHAR is below. An L literal would have wchar_t
// units, which are 32 bits wide on Linux and do not convert to LPCWSTR.
#define WSTR(s) u"" s

#define WINAPI
#define STDMETHODCALLTYPE
#define CALLBACK

// The integer types have fixed widths so that structures and wrap-around match Windows: LONG and
// ULONG stay 32 bits although `long` has 64 on 64-bit Linux.
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
// An integer, not a bool: any non-zero value counts as true, so test against FALSE rather than for
// equality with TRUE.
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Wide enough to hold a 64-bit pointer, which LONG and DWORD are not.
typedef int64_t LONG_PTR;
typedef uint64_t ULONG_PTR;
typedef uint64_t DWORD_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
// One UTF-16 unit of two bytes. A character above U+FFFF takes two of them, so counts of WCHARs
// are not counts of characters.
typedef char16_t WCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
// A plain void pointer, so the compiler does not tell an event from a file or a thread; a wrong
// kind shows up at run time, as when ResumeThread answers ERROR_INVALID_HANDLE.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
// Signed, so that a code with its top bit set is negative; SUCCEEDED and FAILED rest on that.
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
// In DirectShow a count of 100-nanosecond units, so one second is 10,000,000.
typedef LONGLONG REFERENCE_TIME;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// The two halves overlay QuadPart with the low one first, which fits a little-endian machine:
// 0x100000002 reads as HighPart 1 and LowPart 2. HighPart is signed because it carries the sign of
// the whole value.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Its two halves need only 4-byte alignment, so a pointer to it should not be cast to a 64-bit
// integer pointer; copy the halves through ULARGE_INTEGER instead.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The structure is left incomplete, so code can pass such a pointer, null included, but cannot
// create an OVERLAPPED from this header.
typedef struct _OVERLAPPED* LPOVERLAPPED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Counts the terminator, so a buffer of this size holds 259 units of text.
#define MAX_PATH 260

// Result codes.
#define _HRESULT_TYPEDEF_(v) ((HRESULT)(v))
// The cast to a 32-bit signed type matters for the failure codes: 0x80004005L is positive as a
// 64-bit long and becomes negative only as an HRESULT.
#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
// A success code, so SUCCEEDED accepts it; a caller that must tell it from S_OK compares the
// values.
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
// This code, E_HANDLE, E_OUTOFMEMORY and E_INVALIDARG are Win32 errors in HRESULT form: the low
// halves 5, 6, 0xE and 0x57 are ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_OUTOFMEMORY and
// ERROR_INVALID_PARAMETER.
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define REGDB_E_READREGDB _HRESULT_TYPEDEF_(0x80040150L)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_DLLNOTFOUND _HRESULT_TYPEDEF_(0x800401F8L)
#define CO_E_ERRORINDLL _HRESULT_TYPEDEF_(0x800401F9L)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define FACILITY_WIN32 7
// ERROR_FILE_NOT_FOUND, 2, becomes 0x80070002. Zero stays S_OK, and a value that is already a
// failing HRESULT is negative and passes unchanged, so wrapping twice does no harm. The macro
// evaluates `x` twice, so the argument must have no side effects.
#define HRESULT_FROM_WIN32(x)                                                              \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x))                                                      \
                     : ((HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

// Win32 error codes.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_PIPE_NOT_CONNECTED 233L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_TIMEOUT 1460L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

// Errors.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Strings.
int WINAPI lstrlenW(LPCWSTR s);
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);
LPWSTR WINAPI lstrcpyW(LPWSTR dest, LPCWSTR src);

// These two are the code pages the conversions accept; others answer 0 with
// ERROR_INVALID_PARAMETER.
#define CP_ACP 0
#define CP_UTF8 65001
// Makes ill-formed input fail with ERROR_NO_UNICODE_TRANSLATION instead of turning into U+FFFD.
// Any other flag bit is refused with ERROR_INVALID_FLAGS.
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
// The ANSI code page here is UTF-8, the file system's encoding.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dest,
                               int destChars);
// With `destBytes` 0 it answers the size needed. One UTF-16 unit takes at most three bytes and a
// surrogate pair four, so 30 bytes are enough for any 10 units. `defaultChar` and `usedDefault`
// must both be null for CP_UTF8.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dest,
                               int destBytes, LPCSTR defaultChar, LPBOOL usedDefault);

// Handles and files.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// Also a possible low half of a 64-bit size, as in 0x1FFFFFFFF, so once the high half is asked for
// this value alone does not prove a failure.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
// The dispositions are numbers, not bits, and exactly one is passed: CREATE_NEW | CREATE_ALWAYS
// would be 3, which is OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// By the Win32 contract a failure is INVALID_HANDLE_VALUE, not null as for CreateThread, so a null
// test misses it.
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                            DWORD moveMethod);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
// Closing a thread's handle does not end the thread, which holds a reference of its own until its
// routine returns.
BOOL WINAPI CloseHandle(HANDLE object);
BOOL WINAPI DeleteFileW(LPCWSTR fileName);

// Synchronisation.
// A recursive lock, as on Windows. The lock object itself lives behind `impl`.
typedef struct _RTL_CRITICAL_SECTION {
  // The structure must not be copied: a copy would share this pointer but keep its own count and
  // owner.
  void* impl;
  LONG recursionCount;
  DWORD owningThread;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

// Must come before any other call on `cs`, just as DeleteCriticalSection must come after the last
// one.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
// Does not block; when it answers TRUE the caller owes a LeaveCriticalSection, as after
// EnterCriticalSection.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Recognised by its exact value; 0xFFFFFFFE is still a finite wait of about 49.7 days.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
// Results of a wait for any therefore run from WAIT_OBJECT_0 to WAIT_OBJECT_0 + 63, which stays
// below WAIT_ABANDONED at 0x80 and WAIT_TIMEOUT at 0x102.
#define MAXIMUM_WAIT_OBJECTS 64

// With `manualReset` FALSE a satisfied wait takes the signal, so one SetEvent lets one waiter
// through; with TRUE the event stays signalled until ResetEvent.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCWSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                               LONG maximumCount, LPCWSTR name);
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds);
// With 0 the thread just yields the processor and does not sleep.
void WINAPI Sleep(DWORD milliseconds);
// Measure elapsed time by unsigned subtraction, which survives the wrap: from 0xFFFFFFF0 to 0x10
// gives 0x20, or 32 ms.
DWORD WINAPI GetTickCount();

// Interlocked operations: sequentially consistent atomics on plain LONGs and pointers. Inline,
// as the compiler intrinsics they are on Windows: reference counts change on every sample.
inline LONG InterlockedIncrement(LONG volatile* addend) {
  // Answers the value after the addition. Use this answer rather than reading the variable again,
  // since another thread may have changed it by then.
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
  // When references are counted down to 0, exactly one thread gets the answer 0, and that one can
  // free the object.
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
// Adds `value` and answers the value before the addition.
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
// Answers the former value. If two threads store 1 over a 0, just one of them gets the 0 back,
// which makes this usable as a one-time claim.
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                       LONG comparand) {
  // `false` asks for the strong form, which does not fail without cause. With 5 stored, comparand
  // 5 and exchange 9 store 9 and answer 5; comparand 4 leaves the 5 and answers 5. The exchange
  // took place exactly when the answer equals the comparand passed.
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  // On failure the builtin stored the value it found in `comparand`; on success it equals it.
  return comparand;
}
// Exchanging with null hands the old pointer to a single caller, so two threads cannot both
// release it.
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Threads.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
// The one flag CreateThread looks at. Such a thread does not enter its start routine until
// ResumeThread is called.
#define CREATE_SUSPENDED 0x00000004
// A routine may itself return 259, so this exit code does not prove that the thread still runs;
// waiting on the handle with a time-out of 0 does tell.
#define STILL_ACTIVE 259L
// SetThreadPriority accepts -2 to 2 and the two outliers, -15 and 15; other values fail with
// ERROR_INVALID_PARAMETER.
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
// Lies outside the accepted priorities, so GetThreadPriority's failure cannot be mistaken for one.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// A thread handle is waitable: it becomes signalled when the thread has ended.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Starts a thread created with CREATE_SUSPENDED; answers the previous suspend count.
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);
DWORD WINAPI GetCurrentThreadId();

// Modules.
typedef struct HINSTANCE__* HINSTANCE;
// The same type as HINSTANCE, so either serves for the other. The pointed-to structure is
// incomplete, which lets the compiler refuse an HKEY where a module is wanted.
typedef HINSTANCE HMODULE;
// A placeholder signature: cast the pointer to the function's real type before calling it.
typedef LONG_PTR(WINAPI* FARPROC)();

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// A handle obtained with this flag carries no reference of its own, so it must not be given to
// FreeLibrary.
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// A module's process attach and detach are its own constructor and destructor here, which
// loading and the last FreeLibrary run.
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
BOOL WINAPI FreeLibrary(HMODULE module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `moduleName` is an address inside the module.
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// A null module names the running executable.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// `size` counts WCHARs, not bytes; passing sizeof of a WCHAR array would claim twice its room.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// Ends the calling thread, which must have been made by CreateThread, with `exitCode`, and
// then gives back one reference on `module`: the caller's code is never returned to, so a
// thread may let go of the module it runs in. The thread's frames are left here as a C++
// exception leaves them (their destructors run); on Windows they are not, so the caller keeps
// none that matter.
[[noreturn]] VOID WINAPI FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOW {
  // The caller sets this before calling GetVersionExW: 5 * 4 + 128 * 2 = 276 bytes. A smaller
  // value fails with ERROR_INSUFFICIENT_BUFFER before anything is written; a larger one is
  // accepted.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW versionInformation);

// Registry.
// The roots persist in one JSON file shared by every process: $NORVANE_REGISTRY, else
// $XDG_DATA_HOME/norvane/registry.json, else ~/.local/share/norvane/registry.json. Each call
// reads the file afresh; REG_OPTION_VOLATILE is recorded, but volatile keys persist too.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;

// The inner cast to LONG makes the value negative, so widening it extends the sign: the handle is
// 0xFFFFFFFF80000000, not 0x80000000. A comparison with a root must use the same chain of casts.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// A macro with so plain a name replaces the word DELETE wherever it follows this header, so
// enumerators and constants need another name.
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define MAXIMUM_ALLOWED 0x02000000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// Comes to 0x20000 | 0x1 | 0x8 | 0x10 = 0x20019. Clearing SYNCHRONIZE changes nothing here, as
// none of the parts contains it.
#define KEY_READ                                                                           \
  ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) &          \
   (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
// Here the mask matters: STANDARD_RIGHTS_ALL contains SYNCHRONIZE, so 0x1F003F becomes 0x0F003F.
#define KEY_ALL_ACCESS                                                                     \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |             \
    KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                                 \
   (~SYNCHRONIZE))

// Registry calls answer the error code itself. Compare it with ERROR_SUCCESS and not through
// SUCCEEDED, which takes positive codes such as 2 for success.
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                               DWORD options, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result,
                               LPDWORD disposition);
LSTATUS WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM samDesired,
                             PHKEY result);
// `dataBytes` is in bytes even for text: u"ab" with its terminator is 6.
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD dataBytes);
// Sets the default value of `subKey` (created if missing); `type` must be REG_SZ.
LSTATUS WINAPI RegSetValueW(HKEY key, LPCWSTR subKey, DWORD type, LPCWSTR data, DWORD dataBytes);
// `dataBytes` goes both ways: the buffer's size in, the data's size out. Set it again before
// reusing it for another query.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataBytes);
// Indexes start at 0 and ERROR_NO_MORE_ITEMS ends the enumeration. `nameChars` is overwritten with
// the name's length, so a loop must restore the buffer's size before the next call.
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                             LPDWORD reserved, LPWSTR keyClass, LPDWORD classChars,
                             PFILETIME lastWriteTime);
// Mixes units: `valueNameChars` counts WCHARs, `dataBytes` counts bytes.
LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                             LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS WINAPI RegCloseKey(HKEY key);

#endif  // _WIN32
