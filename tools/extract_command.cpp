// norvane extract: writes the frames the reader delivers back out as a file of the same
// format: the AMR storage format's magic (narrow-band or wideband) and the frames, or the
// ADTS frames of an AAC file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>

#include "formats/media_subtypes.h"
#include "tools/commands.h"
#include "tools/recorded_stream.h"
#include "tools/tool_error.h"

namespace {

// The bytes that begin a file of the stream's format: an AMR storage format's magic, or
// nothing for ADTS.
std::string_view FileMagic(const RecordedStream& recorded) {
  if (recorded.info->isAac) return {};
  return IsEqualGUID(recorded.subtype, MEDIASUBTYPE_SAWB) ? "#!AMR-WB\n" : "#!AMR\n";
}

void WriteFrames(const std::string& path, std::string_view magic,
                 const std::vector<SinkRecord>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError(path + ": cannot be written (" + std::strerror(errno) + ")");
  out.write(magic.data(), static_cast<std::streamsize>(magic.size()));
  for (const SinkRecord& record : records) {
    if (record.kind != SinkRecord::Kind::Sample) continue;
    out.write(reinterpret_cast<const char*>(record.bytes.data()),
              static_cast<std::streamsize>(record.bytes.size()));
  }
  out.close();
  if (!out) {
    const std::string reason = std::strerror(errno);
    std::remove(path.c_str());  // half a file is worse than none
    throw ToolError(path + ": writing failed (" + reason + ")");
  }
}

}  // namespace

int RunExtract(const ExtractOptions& options) {
  const RecordedStream recorded = RecordStream(options.source, options.startSeconds);
  if (!recorded.info) {
    throw ToolError(options.source.file + ": the filter does not tell the stream's format");
  }
  const std::string_view magic = FileMagic(recorded);
  WriteFrames(options.output, magic, recorded.records);

  LONGLONG samples = 0;
  LONGLONG bytes = static_cast<LONGLONG>(magic.size());
  for (const SinkRecord& record : recorded.records) {
    if (record.kind != SinkRecord::Kind::Sample) continue;
    ++samples;
    bytes += static_cast<LONGLONG>(record.bytes.size());
  }
  std::cout << "wrote " << samples << " frames, " << bytes << " bytes to " << options.output
            << '\n';
  return kExitSuccess;
}
