// SourceFilter: one source-filter object as a host sees it: created elsewhere, loaded with a
// file through IFileSourceFilter, then asked about its output pin and its stream.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filter/audio_stream_info.h"
#include "filter/audio_tag_info.h"
#include "platform/dshow/interfaces.h"
#include "tools/com_ptr.h"

// What IAMOpenProgress tells of the filter's walk through its file: how many of the stream's
// bytes lie behind it.
struct OpenProgress {
  LONGLONG total = 0;
  LONGLONG current = 0;
  bool Through() const { return current >= total; }
};

class SourceFilter {
 public:
  // `object` is the IUnknown its creator answered; the filter dies with it.
  explicit SourceFilter(ComPtr<IUnknown> object);
  SourceFilter(const SourceFilter&) = delete;
  SourceFilter& operator=(const SourceFilter&) = delete;

  // Makes the filter a member of `graph` as a graph does with a filter added to it
  // (JoinFilterGraph), but without a reference: so that it can join before Load and what it
  // tells its graph from Load on reaches it. LeaveGraph, before the graph goes, ends it; a
  // notification in flight completes first. A graph's own AddFilter may follow.
  void JoinGraph(IFilterGraph* graph);
  void LeaveGraph();

  // Loads `file`. A ToolError "FILE: not found" / "not readable" / "not an AMR or AAC file"
  // (or what kind of file it is, when it is a known one) when the filter refuses it; LoadResult then tells what Load answered.
  void Load(const std::string& file);
  // Empty until Load has been called on the filter.
  std::optional<HRESULT> LoadResult() const { return loadResult_; }
  const std::string& File() const { return file_; }

  // After a successful Load.
  IBaseFilter* Filter() const { return filter_.Get(); }
  // The filter's first output pin; a ToolError when it has none.
  ComPtr<IPin> OutputPin() const;
  // After a successful Load: how far the filter's walk through the file has gone; none when
  // the filter has no IAMOpenProgress or does not answer it.
  std::optional<OpenProgress> Progress() const;
  // What IAudioStreamInfo tells; none when the filter has no such interface or says nothing.
  std::optional<AudioStreamInfo> StreamInfo() const;
  // The tag fields IAudioTagInfo gives, in its order, as (name, UTF-8 text): "title",
  // "artist", "album", "year", "genre", "track", "comment", "copyright". Only the fields the
  // file has; none when the filter has no such interface.
  std::vector<std::pair<std::string, std::string>> Tags() const;

 private:
  ComPtr<IUnknown> object_;
  ComPtr<IBaseFilter> filter_;
  // The filter as a member of a graph that JoinGraph joined; not counted, object_ keeps it.
  IBaseFilter* member_ = nullptr;
  std::string file_;
  std::optional<HRESULT> loadResult_;
};

// JoinGraph for a scope: the filter leaves the graph at its end. Made after the graph, so that
// it ends first.
class GraphMembership {
 public:
  GraphMembership(SourceFilter& source, IFilterGraph* graph) : source_(source) {
    source.JoinGraph(graph);
  }
  ~GraphMembership() { source_.LeaveGraph(); }
  GraphMembership(const GraphMembership&) = delete;
  GraphMembership& operator=(const GraphMembership&) = delete;

 private:
  SourceFilter& source_;
};
