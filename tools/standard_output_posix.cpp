// The tool's standard output over write(2): a stream buffer that writes everything or keeps
// the errno of the write that failed, and drops what follows.
#include "tools/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Whole lines go out as they end when `lineBuffered` (a terminal, where someone reads them
// as they come); otherwise blocks of kBlockBytes.
class DescriptorBuffer : public std::streambuf {
 public:
  DescriptorBuffer(int fd, bool lineBuffered) : fd_(fd), lineBuffered_(lineBuffered) {
    if (!lineBuffered_) {
      buffer_.resize(kBlockBytes);
      setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
  }

  int Error() const { return error_; }

 protected:
  // Called for a character when the block is full, and for every character in line mode
  // (which keeps no put area).
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return Drain() ? traits_type::not_eof(c) : traits_type::eof();
    }
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error_ != 0 || n <= 0) return 0;
    const auto count = static_cast<size_t>(n);
    if (lineBuffered_) {
      line_.append(s, count);
      if (std::memchr(s, '\n', count) != nullptr && !Drain()) return 0;
      return n;
    }
    if (count > static_cast<size_t>(epptr() - pptr())) {
      if (!Drain()) return 0;
      if (count >= buffer_.size()) return Send(s, count) ? n : 0;
    }
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }

  int sync() override { return Drain() ? 0 : -1; }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;

  // Writes out what is held and empties the buffer.
  bool Drain() {
    if (error_ != 0) return false;
    if (lineBuffered_) {
      const bool sent = Send(line_.data(), line_.size());
      line_.clear();
      return sent;
    }
    const bool sent = Send(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return sent;
  }

  // A short write goes on with the rest; the first error is kept and ends all writing.
  bool Send(const char* data, size_t size) {
    if (error_ != 0) return false;
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_;
  bool lineBuffered_;
  std::vector<char> buffer_;
  std::string line_;
  int error_ = 0;
};

DescriptorBuffer* g_buffer = nullptr;

}  // namespace

void InstallStandardOutput() {
  // Never destroyed: std::cout is flushed once more after every static object has gone.
  g_buffer = new DescriptorBuffer(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
  std::cout.rdbuf(g_buffer);
}

bool FlushStandardOutput() {
  std::cout.flush();
  return !StandardOutputFailed();
}

bool StandardOutputFailed() {
  return (g_buffer != nullptr && g_buffer->Error() != 0) || !std::cout.good();
}

bool StandardOutputClosed() { return g_buffer != nullptr && g_buffer->Error() == EPIPE; }

std::string StandardOutputFailure() {
  const int error = g_buffer != nullptr ? g_buffer->Error() : 0;
  return std::string("standard output cannot be written") +
         (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
}
