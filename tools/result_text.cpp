// ResultText: every result code the tool can meet, with its name and a short meaning, in one
// table. The codes come from COM, the graph, the filter, the registry and the file system.
#include <cstdio>

#include "platform/dshow/interfaces.h"
#include "tools/text.h"

namespace {

// Turns an HRESULT into one line of text for the tool's error messages, which the rendering and
// source-filter code put in parentheses after what failed. Two short-lived macros fill a constant
// table of these records, and ResultText walks it from the top and takes the first record whose
// value matches. A value without a record still gets a text: a wrapped Win32 error shows its
// number, anything else is reported as unknown. The table is never written after its
// initialisation, and the order of its rows matters only where two rows share a value.
struct KnownResult {
  // The value compared with the whole code, so success codes such as S_OK and S_FALSE can have
  // rows as well as failures.
  HRESULT hr;
  // Both texts point at string literals, which live as long as the program, so a record owns
  // nothing and copying it is harmless.
  const char* name;
  const char* meaning;
};

// The # operator takes the argument as it is spelled, before macro expansion, so E_FAIL gives the
// name "E_FAIL" and not its number. Passing the code through another macro first would expand it
// and lose the name.
#define NORVANE_RESULT(code, meaning) {code, #code, meaning}
// The value is wrapped but the name stays the plain Win32 one: ERROR_FILE_NOT_FOUND, which is 2,
// is stored as 0x80070002 under "ERROR_FILE_NOT_FOUND". A bare Win32 number given to ResultText
// therefore does not match these rows; the caller has to wrap it first.
#define NORVANE_WIN32(code, meaning) {HRESULT_FROM_WIN32(code), #code, meaning}

// Where a COM code and a wrapped Win32 error are the same value (E_ACCESSDENIED is
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), the COM name is listed, and found first.
const KnownResult kKnownResults[] = {
    NORVANE_RESULT(S_OK, "success"),
    NORVANE_RESULT(S_FALSE, "the call succeeded with a no"),
    NORVANE_RESULT(E_NOTIMPL, "not implemented"),
    NORVANE_RESULT(E_NOINTERFACE, "the object does not have that interface"),
    NORVANE_RESULT(E_POINTER, "a pointer that must be given was null"),
    NORVANE_RESULT(E_ABORT, "the operation was abandoned"),
    NORVANE_RESULT(E_FAIL, "unspecified failure"),
    NORVANE_RESULT(E_UNEXPECTED, "unexpected failure"),
    NORVANE_RESULT(E_ACCESSDENIED, "access is denied"),
    NORVANE_RESULT(E_HANDLE, "the handle is not valid"),
    NORVANE_RESULT(E_OUTOFMEMORY, "out of memory"),
    NORVANE_RESULT(E_INVALIDARG, "an argument is not valid"),
    NORVANE_RESULT(CLASS_E_NOAGGREGATION, "the class cannot be aggregated"),
    NORVANE_RESULT(CLASS_E_CLASSNOTAVAILABLE, "the module does not serve this class"),
    NORVANE_RESULT(REGDB_E_CLASSNOTREG, "the class is not registered"),
    NORVANE_RESULT(REGDB_E_READREGDB, "the class's registration could not be read"),
    NORVANE_RESULT(CO_E_NOTINITIALIZED, "COM is not initialised on this thread"),
    NORVANE_RESULT(CO_E_CLASSSTRING, "not a class identifier in its string form"),
    NORVANE_RESULT(CO_E_DLLNOTFOUND, "the module registered for the class was not found"),
    NORVANE_RESULT(CO_E_ERRORINDLL, "the module registered for the class could not be loaded"),
    NORVANE_RESULT(RPC_E_CHANGED_MODE, "COM was initialised in another mode on this thread"),
    NORVANE_RESULT(VFW_E_INVALIDMEDIATYPE, "the media type is not valid"),
    NORVANE_RESULT(VFW_E_ALREADY_CONNECTED, "the pin is already connected"),
    NORVANE_RESULT(VFW_E_FILTER_ACTIVE, "the filter is not stopped"),
    NORVANE_RESULT(VFW_E_NO_TYPES, "the pin offers no media type"),
    NORVANE_RESULT(VFW_E_NO_ACCEPTABLE_TYPES, "the pins have no media type in common"),
    NORVANE_RESULT(VFW_E_INVALID_DIRECTION, "the pins' directions do not fit"),
    NORVANE_RESULT(VFW_E_NOT_CONNECTED, "the pin is not connected"),
    NORVANE_RESULT(VFW_E_NO_ALLOCATOR, "no sample allocator is available"),
    NORVANE_RESULT(VFW_E_RUNTIME_ERROR, "a run-time error occurred"),
    NORVANE_RESULT(VFW_E_BUFFERS_OUTSTANDING, "samples are still in use"),
    NORVANE_RESULT(VFW_E_NOT_COMMITTED, "the allocator is not committed"),
    NORVANE_RESULT(VFW_E_NO_SINK, "the filter is in no graph"),
    NORVANE_RESULT(VFW_E_NOT_FOUND, "not found"),
    NORVANE_RESULT(VFW_E_CANNOT_CONNECT, "the pins cannot be connected"),
    NORVANE_RESULT(VFW_E_STATE_CHANGED, "the filter's state changed meanwhile"),
    NORVANE_RESULT(VFW_E_NOT_STOPPED, "the filter must be stopped first"),
    NORVANE_RESULT(VFW_E_WRONG_STATE, "not allowed in the filter's present state"),
    NORVANE_RESULT(VFW_E_START_TIME_AFTER_END, "the start is after the end"),
    NORVANE_RESULT(VFW_E_TYPE_NOT_ACCEPTED, "the media type is not accepted"),
    NORVANE_RESULT(VFW_E_SAMPLE_REJECTED, "the sample was refused"),
    NORVANE_RESULT(VFW_E_TIMEOUT, "timed out"),
    NORVANE_WIN32(ERROR_INVALID_FUNCTION, "the function is not valid here"),
    NORVANE_WIN32(ERROR_FILE_NOT_FOUND, "the file or key was not found"),
    NORVANE_WIN32(ERROR_PATH_NOT_FOUND, "a folder on the path was not found"),
    NORVANE_WIN32(ERROR_TOO_MANY_OPEN_FILES, "too many open files"),
    NORVANE_WIN32(ERROR_NOT_ENOUGH_MEMORY, "not enough memory"),
    NORVANE_WIN32(ERROR_BAD_FORMAT, "the file is not in the expected format"),
    NORVANE_WIN32(ERROR_INVALID_DATA, "the data is not valid"),
    NORVANE_WIN32(ERROR_WRITE_PROTECT, "the medium is write-protected"),
    NORVANE_WIN32(ERROR_WRITE_FAULT, "the device could not be written"),
    NORVANE_WIN32(ERROR_READ_FAULT, "the device could not be read"),
    NORVANE_WIN32(ERROR_GEN_FAILURE, "a device is not working"),
    NORVANE_WIN32(ERROR_SHARING_VIOLATION, "the file is in use"),
    NORVANE_WIN32(ERROR_HANDLE_EOF, "the end of the file was reached"),
    NORVANE_WIN32(ERROR_NOT_SUPPORTED, "not supported"),
    NORVANE_WIN32(ERROR_FILE_EXISTS, "the file exists"),
    NORVANE_WIN32(ERROR_BROKEN_PIPE, "the other end of the pipe has closed it"),
    NORVANE_WIN32(ERROR_DISK_FULL, "the disk is full"),
    NORVANE_WIN32(ERROR_INSUFFICIENT_BUFFER, "the buffer is too small"),
    NORVANE_WIN32(ERROR_INVALID_NAME, "the name is not valid"),
    NORVANE_WIN32(ERROR_MOD_NOT_FOUND, "the module was not found"),
    NORVANE_WIN32(ERROR_PROC_NOT_FOUND, "the module does not export the entry point"),
    NORVANE_WIN32(ERROR_NEGATIVE_SEEK, "a position before the start of the file"),
    NORVANE_WIN32(ERROR_DIR_NOT_EMPTY, "the folder is not empty"),
    NORVANE_WIN32(ERROR_ALREADY_EXISTS, "it exists already"),
    NORVANE_WIN32(ERROR_BAD_EXE_FORMAT, "not a loadable module"),
    NORVANE_WIN32(ERROR_PIPE_NOT_CONNECTED, "no process is at the other end of the pipe"),
    NORVANE_WIN32(ERROR_MORE_DATA, "more data is available than fits"),
    NORVANE_WIN32(ERROR_NO_MORE_ITEMS, "no more items"),
    NORVANE_WIN32(ERROR_TOO_MANY_POSTS, "the semaphore cannot be released further"),
    NORVANE_WIN32(ERROR_INVALID_FLAGS, "the flags are not valid"),
    NORVANE_WIN32(ERROR_BADDB, "the registry file is damaged"),
    NORVANE_WIN32(ERROR_BADKEY, "the registry key is not valid"),
    NORVANE_WIN32(ERROR_CANTOPEN, "the registry file cannot be opened"),
    NORVANE_WIN32(ERROR_CANTREAD, "the registry file cannot be read"),
    NORVANE_WIN32(ERROR_CANTWRITE, "the registry file cannot be written"),
    NORVANE_WIN32(ERROR_REGISTRY_CORRUPT, "the registry file is damaged"),
    NORVANE_WIN32(ERROR_KEY_DELETED, "the key was deleted by another process"),
    NORVANE_WIN32(ERROR_NO_UNICODE_TRANSLATION, "the text is not valid Unicode"),
    NORVANE_WIN32(ERROR_TIMEOUT, "timed out"),
};

#undef NORVANE_RESULT
#undef NORVANE_WIN32

}  // namespace

// Accepts any value, success or failure, and always returns a text that begins with what
// HresultText gives for the code.
std::string ResultText(HRESULT hr) {
  const std::string code = HresultText(hr);
  // A linear search is enough for a table this small, and it is what lets the earlier of two equal
  // rows win.
  for (const KnownResult& known : kKnownResults) {
    if (known.hr == hr) return code + " " + known.name + ": " + known.meaning;
  }
  // HRESULT is signed and failures are negative; the unsigned copy lets the mask and the
  // comparison work on the plain bit pattern.
  const auto bits = static_cast<unsigned>(hr);
  // The upper half 0x8007 is the failure bit together with the Win32 facility, the form
  // HRESULT_FROM_WIN32 gives to a non-zero error. All sixteen upper bits must match, so
  // 0x00070005, which lacks the failure bit, falls through to the last return.
  if ((bits & 0xFFFF0000u) == 0x80070000u) {
    // The low sixteen bits hold the original error number: 0x800700AA, which has no row, ends in
    // "Windows error 170", in decimal as Win32 errors are usually listed.
    return code + ": Windows error " + std::to_string(bits & 0xFFFFu);
  }
  // Reached by unlisted codes of other facilities; the code at the front is then the only thing
  // that identifies the failure, so it must stay in the text.
  return code + ": a code this tool does not know";
}
