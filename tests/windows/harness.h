// A small check harness for the Windows test program: named steps, checks that name the
// step, the place and what differed, and a watchdog that turns a hang into a failure.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "platform/win32/win32.h"

namespace wintest {

// Thrown by REQUIRE to end the current step; the step is reported as failed.
struct StepAborted {};

// Runs `body` as a named step: prints its start and its outcome, reports every failed check
// under its name, and ends the process with a report if the step takes longer than
// `timeoutMs` (a hang inside the system under test must not hang the test run). Answers
// whether the step passed.
bool RunStep(const std::string& name, const std::function<void()>& body, DWORD timeoutMs = 20000);
// The name of the running step.
const std::string& CurrentStep();
// Notes what the running step is doing now; a hang report names the last such note.
void Progress(const std::string& doing);
// Prints that a step was not run because one it needs failed; counts as a failure.
void SkipStep(const std::string& name, const std::string& because);

void Fail(const char* file, int line, const std::string& what);
int FailureCount();

std::string HrText(HRESULT hr);
std::string Narrow(const WCHAR* text);
std::string GuidText(REFGUID guid);

template <class T>
std::string Show(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
inline std::string Show(const std::basic_string<WCHAR>& value) {
  return '"' + Narrow(value.c_str()) + '"';
}
inline std::string Show(const GUID& value) { return GuidText(value); }

template <class A, class B>
bool CheckEqual(const A& actual, const B& expected, const char* actualText, const char* file,
                int line) {
  if (actual == expected) return true;
  Fail(file, line,
       std::string(actualText) + " is " + Show(actual) + ", expected " + Show(expected));
  return false;
}

inline bool CheckHr(HRESULT actual, HRESULT expected, const char* call, const char* file,
                    int line) {
  if (actual == expected) return true;
  Fail(file, line,
       std::string(call) + " answered " + HrText(actual) + ", expected " + HrText(expected));
  return false;
}

// Collects a failure's message and reports it when the expression ends; converts to false.
class FailureMessage {
 public:
  FailureMessage(const char* file, int line) : m_file(file), m_line(line) {}
  ~FailureMessage() { Fail(m_file, m_line, m_text.str()); }
  FailureMessage(const FailureMessage&) = delete;
  FailureMessage& operator=(const FailureMessage&) = delete;
  template <class T>
  FailureMessage& operator<<(const T& value) {
    m_text << Show(value);
    return *this;
  }
  FailureMessage& operator<<(const char* text) {
    m_text << text;
    return *this;
  }
  explicit operator bool() const { return false; }

 private:
  const char* m_file;
  int m_line;
  std::ostringstream m_text;
};

}  // namespace wintest

// Each answers whether the check held, so that REQUIRE can end the step on a failure.
#define CHECK(cond) ((cond) ? true : (::wintest::Fail(__FILE__, __LINE__, "failed: " #cond), false))
#define CHECK_MSG(cond, message) \
  ((cond) ? true : static_cast<bool>(::wintest::FailureMessage(__FILE__, __LINE__) << message))
#define CHECK_EQ(actual, expected) \
  ::wintest::CheckEqual((actual), (expected), #actual, __FILE__, __LINE__)
#define CHECK_HR_IS(call, expected) \
  ::wintest::CheckHr((call), (expected), #call, __FILE__, __LINE__)
#define CHECK_HR(call) CHECK_HR_IS(call, S_OK)
#define REQUIRE(check)                            \
  do {                                            \
    if (!(check)) throw ::wintest::StepAborted{}; \
  } while (0)
