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

class SourceFilter {
 public:
  // `object` is the IUnknown its creator answered; the filter dies with it.
  explicit SourceFilter(ComPtr<IUnknown> object);
  SourceFilter(const SourceFilter&) = delete;
  SourceFilter& operator=(const SourceFilter&) = delete;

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
  // What IAudioStreamInfo tells; none when the filter has no such interface or says nothing.
  std::optional<AudioStreamInfo> StreamInfo() const;
  // The tag fields IAudioTagInfo gives, in its order, as (name, UTF-8 text): "title",
  // "artist", "album", "year", "genre", "track", "comment", "copyright". Only the fields the
  // file has; none when the filter has no such interface.
  std::vector<std::pair<std::string, std::string>> Tags() const;

 private:
  ComPtr<IUnknown> object_;
  ComPtr<IBaseFilter> filter_;
  std::string file_;
  std::optional<HRESULT> loadResult_;
};
