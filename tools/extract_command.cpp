// norvane extract: writes the frames the reader delivers back out as a file of the same
// format: the AMR storage format's magic and the frames, or the ADTS frames of an AAC file.
// Each frame is written as it arrives.
#include <iostream>

#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/stream_run.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

constexpr char kAmrMagic[] = "#!AMR\n";

}  // namespace

int RunExtract(const ExtractOptions& options) {
  StreamRun run(options.source);
  const std::optional<AudioStreamInfo> info = run.Info();
  if (!info) {
    throw ToolError(options.source.file + ": the filter does not tell the stream's format");
  }
  OutputFile out(options.output, options.source.file);
  if (info->isAac == 0) out.Write(kAmrMagic, sizeof kAmrMagic - 1);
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
