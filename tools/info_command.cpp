// norvane info: what the filter says about a file: format, bit rate, duration, channels,
// sampling rate, every media type its pin offers, the pin's name and the file's tag fields.
// The figures are the exact ones: a walk of the file that outlasts Load is waited for.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/graph/filter_graph.h"
#include "tools/commands.h"
#include "tools/duration_watch.h"
#include "tools/guid_names.h"
#include "tools/hosted_filter.h"
#include "tools/json_line.h"
#include "tools/stream_description.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

std::string Named(REFGUID guid) {
  std::string name = GuidName(guid);
  return GuidText(guid) + (name.empty() ? "" : " (" + name + ")");
}

void PrintText(const std::string& file, const StreamDescription& stream) {
  const std::string format = stream.FormatName();
  std::cout << "file:          " << PrintableText(file) << '\n'
            << "format:        " << (format.empty() ? "unknown" : format) << '\n'
            << "bit rate:      "
            << (stream.info ? std::to_string(stream.info->bitRate) + " bit/s" : "unknown") << '\n'
            << "duration:      " << MediaTimeText(stream.duration) << " (" << stream.duration
            << " x 100 ns)\n";
  if (stream.wave) {
    std::cout << "channels:      " << stream.wave->nChannels << '\n'
              << "sampling rate: " << stream.wave->nSamplesPerSec << " Hz\n";
  } else {
    std::cout << "channels:      unknown\n"
              << "sampling rate: unknown\n";
  }
  // Each type under a line that numbers it, in the pin's order.
  const size_t count = stream.mediaTypes.size();
  for (size_t i = 0; i < count; ++i) {
    const OfferedType& type = stream.mediaTypes[i];
    std::cout << "media type:    " << i + 1 << " of " << count << '\n'
              << "major type:    " << Named(type.majortype) << '\n'
              << "subtype:       " << Named(type.subtype) << '\n'
              << "format type:   " << Named(type.formattype) << '\n'
              << "format block:  " << HexBytes(type.formatBlock.data(), type.formatBlock.size())
              << " (" << type.formatBlock.size() << " bytes)\n";
  }
  std::cout << "pin:           " << stream.pinName << '\n';
  for (const auto& [name, value] : stream.tags) {
    std::cout << name << ':' << std::string(14 - std::min<size_t>(13, name.size()), ' ') << value
              << '\n';
  }
}

nlohmann::json Json(const std::string& file, HRESULT result, const StreamDescription& stream,
                    double walkSeconds) {
  nlohmann::json object;
  object["file"] = PrintableText(file);
  object["result"] = HresultText(result);
  const std::string format = stream.FormatName();
  object["format"] = format.empty() ? nlohmann::json() : nlohmann::json(format);
  object["bitRate"] = stream.info ? nlohmann::json(stream.info->bitRate) : nlohmann::json();
  object["duration"] = stream.duration;
  object["walkSeconds"] = walkSeconds;
  object["channels"] = stream.wave ? nlohmann::json(stream.wave->nChannels) : nlohmann::json();
  object["sampleRate"] =
      stream.wave ? nlohmann::json(stream.wave->nSamplesPerSec) : nlohmann::json();
  // The first type also stands at the top, where it stood before the pin offered more.
  const auto typeFields = [](nlohmann::json& into, const OfferedType& type) {
    into["majortype"] = GuidText(type.majortype);
    into["subtype"] = GuidText(type.subtype);
    into["formattype"] = GuidText(type.formattype);
    into["formatBlock"] = HexBytes(type.formatBlock.data(), type.formatBlock.size());
  };
  typeFields(object, stream.FirstType());
  nlohmann::json types = nlohmann::json::array();
  for (const OfferedType& type : stream.mediaTypes) {
    nlohmann::json entry = nlohmann::json::object();
    typeFields(entry, type);
    types.push_back(entry);
  }
  object["mediaTypes"] = types;
  nlohmann::json tags = nlohmann::json::object();
  for (const auto& [name, value] : stream.tags) tags[name] = value;
  object["tags"] = tags;
  return object;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  const std::string& file = options.source.file;
  std::unique_ptr<HostedFilter> hosted = HostedFilter::ForReader(options.source.module);
  SourceFilter& source = hosted->Source();
  // The graph only hears the filter: the exact duration of a walk that outlasts Load comes
  // with the EC_LENGTH_CHANGED it sends there.
  CFilterGraph graph;
  GraphMembership member(source, &graph);
  DurationWatch watch(graph);
  const DurationWatch::Clock::time_point loadBegan = DurationWatch::Clock::now();
  try {
    source.Load(file);
  } catch (const ToolError&) {
    // The machine-readable answer still tells what Load said.
    if (options.json && source.LoadResult()) {
      nlohmann::json object;
      object["file"] = PrintableText(file);
      object["result"] = HresultText(*source.LoadResult());
      std::cout << JsonLine(object) << '\n';
    }
    throw;
  }
  watch.LoadEnded(source);
  watch.WaitUntilExact(source);
  const std::chrono::duration<double> walk = *watch.ExactSince() - loadBegan;
  const StreamDescription stream = DescribeStream(source);
  if (options.json) {
    std::cout << JsonLine(Json(file, *source.LoadResult(), stream, walk.count())) << '\n';
  } else {
    PrintText(file, stream);
  }
  return kExitSuccess;
}
