// norvane extract: writes the frames the reader delivers back out as a file of the same
// format: the AMR storage format's magic (narrow-band or wideband) and the frames, or the
// ADTS frames of an AAC file. Each frame is written as it arrives.
#include <iostream>
#include <string_view>

#include "formats/media_subtypes.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/stream_run.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

// The bytes that begin a file of the stream's format: an AMR storage format's magic, or
// nothing for ADTS.
std::string_view FileMagic(const AudioStreamInfo& info, REFGUID subtype) {
  if (info.isAac) return {};
  return IsEqualGUID(subtype, MEDIASUBTYPE_SAWB) ? "#!AMR-WB\n" : "#!AMR\n";
}

}  // namespace

int RunExtract(const ExtractOptions& options) {
  StreamRun run(options.source);
  const std::optional<AudioStreamInfo> info = run.Info();
  if (!info) {
    throw ToolError(options.source.file + ": the filter does not tell the stream's format");
  }
  OutputFile out(options.output, options.source.file);
  const std::string_view magic = FileMagic(*info, run.Subtype());
  out.Write(magic.data(), magic.size());
  LONGLONG samples = 0;
  run.Play(options.start, [&](const StreamEvent& event) {
    if (event.kind != StreamEvent::Kind::Sample) return;
    if (event.data == nullptr || event.length < 0) {
      throw ToolError(options.source.file + ": sample " + std::to_string(event.sampleIndex) +
                      " arrived without its data");
    }
    out.Write(event.data, static_cast<size_t>(event.length));
    ++samples;
  });
  out.Commit();

  // Standard output holds the frames themselves then.
  std::ostream& report = out.SharesStandardOutput() ? std::cerr : std::cout;
  report << "wrote " << samples << " frames, " << out.Written() << " bytes to "
         << (options.output == "-" ? std::string("standard output")
                                   : PrintableText(options.output))
         << '\n';
  return kExitSuccess;
}
