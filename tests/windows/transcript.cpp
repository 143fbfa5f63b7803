// One line per record. Only what the filter decides is written: the thread that delivered a
// sample and how samples were batched into calls depend on timing, not on the module.
#include "tests/windows/transcript.h"

#include <cstdio>

namespace {

// Appends the sink's records as text to one file, whose handle is shared by the three public
// functions. Null means that no transcript is open, and AddToTranscript then does nothing, so
// callers need not ask first.
FILE* g_transcript = nullptr;

// For example, sample 3 from 0 to 200000, a sync point with the two bytes 3C 08, becomes "sample 3
// 0..200000 sync length 2 3C08".
void WriteRecord(FILE* out, const SinkRecord& record) {
  switch (record.kind) {
    case SinkRecord::Kind::Sample:
      std::fprintf(out, "sample %zu", record.sampleIndex);
      if (record.timeSet) {
        std::fprintf(out, " %lld..%lld", static_cast<long long>(record.start),
                     static_cast<long long>(record.stop));
      } else {
        std::fprintf(out, " untimed");
      }
      std::fprintf(out, "%s%s%s length %ld ", record.syncPoint ? " sync" : "",
                   record.discontinuity ? " discontinuity" : "", record.preroll ? " preroll" : "",
                   static_cast<long>(record.length));
      for (BYTE b : record.bytes) std::fprintf(out, "%02X", b);
      std::fputc('\n', out);
      return;
    case SinkRecord::Kind::NewSegment:
      // Seventeen significant digits tell any two doubles apart, so even the smallest difference
      // in rate shows; a rate of 1 prints as "1".
      std::fprintf(out, "segment %lld..%lld rate %.17g\n",
                   static_cast<long long>(record.segmentStart),
                   static_cast<long long>(record.segmentStop), record.rate);
      return;
    case SinkRecord::Kind::EndOfStream:
      std::fprintf(out, "end of stream\n");
      return;
    case SinkRecord::Kind::BeginFlush:
      std::fprintf(out, "begin flush\n");
      return;
    case SinkRecord::Kind::EndFlush:
      std::fprintf(out, "end flush\n");
      return;
  }
}

}  // namespace

bool OpenTranscript(const std::basic_string<WCHAR>& path) {
  CloseTranscript();
  // Binary mode keeps each "\n" a single byte, and append mode keeps what earlier runs wrote.
  g_transcript = _wfopen(path.c_str(), L"ab");
  return g_transcript != nullptr;
}

void AddToTranscript(const std::string& what, const std::vector<SinkRecord>& records) {
  if (g_transcript == nullptr) return;
  std::fprintf(g_transcript, "== %s: %zu records\n", what.c_str(), records.size());
  for (const SinkRecord& record : records) WriteRecord(g_transcript, record);
}

void CloseTranscript() {
  if (g_transcript != nullptr) std::fclose(g_transcript);
  // Cleared so that a second close, or the one OpenTranscript makes first, does nothing.
  g_transcript = nullptr;
}
