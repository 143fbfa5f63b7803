// SourceFilter: loading a file into a source filter and finding its output pin.
#include "tools/source_filter.h"

#include <utility>

#include "formats/file_kind.h"
#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

// Load answers E_FAIL both for a file that is not there and for one that cannot be read;
// the file system tells which.
std::string WhyNotOpened(const WideString& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "not readable";
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "not found"
                                                                         : "not readable";
}

// Load answers S_FALSE for every file that is no AMR or ADTS stream; a kind of audio file that
// players know is named, so that a user learns what the file is and what would be read.
std::string WhyRefused(const WideString& name) {
  RefusedFileKind kind = RefusedFileKind::Unknown;
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    kind = RecogniseRefusedFile(file);
    CloseHandle(file);
  }
  switch (kind) {
    case RefusedFileKind::AdifAac:
      return "AAC in ADIF framing is not supported (only ADTS)";
    case RefusedFileKind::LatmAac:
      return "AAC in LATM/LOAS framing is not supported (only ADTS)";
    case RefusedFileKind::Mp4:
      return "an MP4/M4A file is not supported (only AAC in ADTS framing)";
    case RefusedFileKind::MpegAudio:
      return "MPEG audio (MP3) is not supported (only AMR and AAC in ADTS framing)";
    case RefusedFileKind::Unknown:
      break;
  }
  return "not an AMR or AAC file";
}

}  // namespace

SourceFilter::SourceFilter(ComPtr<IUnknown> object) : object_(std::move(object)) {}

void SourceFilter::JoinGraph(IFilterGraph* graph) {
  if (member_ == nullptr) {
    HRESULT hr = object_->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&member_));
    if (FAILED(hr) || member_ == nullptr) {
      member_ = nullptr;
      throw ToolError("the source is not a filter (" + ResultText(hr) + ")");
    }
    // Given back through the object's own IUnknown, which counts it in every state (see Load);
    // the object keeps the filter alive as long as the pointer is used.
    object_->Release();
  }
  const HRESULT hr = member_->JoinFilterGraph(graph, WSTR("source"));
  if (FAILED(hr)) throw ToolError("the source cannot join a graph (" + ResultText(hr) + ")");
}

void SourceFilter::LeaveGraph() {
  if (member_ != nullptr) member_->JoinFilterGraph(nullptr, nullptr);
}

void SourceFilter::Load(const std::string& file) {
  file_ = file;
  // A FIFO, a folder or a device is refused before the filter opens it: opening a FIFO can
  // wait for a writer for ever, and none of them holds a stream the reader can measure.
  const std::string notAFile = WhyNotAMediaFile(file);
  if (!notAFile.empty()) throw ToolError(file + ": " + notAFile);
  IFileSourceFilter* source = nullptr;
  HRESULT hr = object_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
  if (FAILED(hr) || source == nullptr) {
    throw ToolError(file + ": the filter cannot load files (" + ResultText(hr) + ")");
  }
  const WideString name = FileNameToWide(file);
  const HRESULT loaded = source->Load(name.c_str(), nullptr);
  loadResult_ = loaded;
  // A filter that could not open its file ignores Release on its public interfaces: it
  // outlives the references callers drop on it. The reference goes back through the object's
  // own IUnknown instead, which counts it in every state.
  if (loaded == S_OK) {
    source->Release();
  } else {
    object_->Release();
  }

  if (loaded == S_FALSE) throw ToolError(file + ": " + WhyRefused(name));
  if (loaded == E_FAIL) throw ToolError(file + ": " + WhyNotOpened(name));
  if (loaded != S_OK) throw ToolError(file + ": could not be loaded (" + ResultText(loaded) + ")");

  hr = object_->QueryInterface(IID_IBaseFilter, filter_.ReceiveVoid());
  if (FAILED(hr) || !filter_) {
    throw ToolError(file + ": the source is not a filter (" + ResultText(hr) + ")");
  }
}

ComPtr<IPin> SourceFilter::OutputPin() const {
  ComPtr<IEnumPins> pins;
  if (SUCCEEDED(filter_->EnumPins(pins.Receive())) && pins) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    while (pins->Next(1, pin.Receive(), &fetched) == S_OK && fetched == 1) {
      PIN_DIRECTION direction = PINDIR_INPUT;
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) return pin;
    }
  }
  throw ToolError(file_ + ": the filter has no output pin");
}

std::optional<OpenProgress> SourceFilter::Progress() const {
  ComPtr<IAMOpenProgress> progress;
  if (FAILED(object_->QueryInterface(IID_IAMOpenProgress, progress.ReceiveVoid())) || !progress) {
    return std::nullopt;
  }
  OpenProgress answer;
  if (FAILED(progress->QueryProgress(&answer.total, &answer.current))) return std::nullopt;
  return answer;
}

std::optional<AudioStreamInfo> SourceFilter::StreamInfo() const {
  ComPtr<IAudioStreamInfo> info;
  if (FAILED(object_->QueryInterface(IID_IAudioStreamInfo, info.ReceiveVoid())) || !info) {
    return std::nullopt;
  }
  AudioStreamInfo answer{};
  if (info->GetStreamInfo(&answer) != S_OK) return std::nullopt;
  return answer;
}

std::vector<std::pair<std::string, std::string>> SourceFilter::Tags() const {
  static const char* const kNames[AUDIO_TAG_COUNT] = {"title", "artist",  "album",  "year",
                                                      "genre", "track", "comment", "copyright"};
  std::vector<std::pair<std::string, std::string>> tags;
  ComPtr<IAudioTagInfo> info;
  if (FAILED(object_->QueryInterface(IID_IAudioTagInfo, info.ReceiveVoid())) || !info) return tags;
  for (LONG id = 0; id < AUDIO_TAG_COUNT; ++id) {
    BSTR value = nullptr;
    if (info->GetTag(id, &value) == S_OK && value != nullptr) {
      const WideString text(value, SysStringLen(value));
      tags.emplace_back(kNames[id], WideToUtf8(text.c_str()));
    }
    SysFreeString(value);
  }
  return tags;
}
