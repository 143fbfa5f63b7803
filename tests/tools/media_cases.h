// The bundled samples and the encoder-made test files, with what is known about each from
// the way it was made.
#pragma once

#include <cctype>
#include <string>
#include <vector>

struct MediaCase {
  std::string file;  // relative to the source tree
  bool aac;
  unsigned channels;
  unsigned sampleRate;
  // AMR: the codec mode's bit rate and the size of every frame with its header byte, 0 for
  // a file that mixes frame types (DTX).
  unsigned amrBitRate;
  unsigned amrFrameBytes;
};

inline const std::vector<MediaCase>& MediaCases() {
  static const std::vector<MediaCase> cases = {
      {"samples/speech.amr", false, 1, 8000, 12200, 32},
      {"samples/stereo.aac", true, 2, 44100, 0, 0},
      {"tests/data/aac_lc_44100_stereo.aac", true, 2, 44100, 0, 0},
      {"tests/data/aac_lc_48000_mono.aac", true, 1, 48000, 0, 0},
      {"tests/data/aac_lc_48000_stereo_speech.aac", true, 2, 48000, 0, 0},
      {"tests/data/aac_lc_8000_mono.aac", true, 1, 8000, 0, 0},
      {"tests/data/aac_lc_7350_mono.aac", true, 1, 7350, 0, 0},
      {"tests/data/aac_lc_8000_7_1.aac", true, 8, 8000, 0, 0},
      {"tests/data/amrnb_4750.amr", false, 1, 8000, 4750, 13},
      {"tests/data/amrnb_5150.amr", false, 1, 8000, 5150, 14},
      {"tests/data/amrnb_5900.amr", false, 1, 8000, 5900, 16},
      {"tests/data/amrnb_6700.amr", false, 1, 8000, 6700, 18},
      {"tests/data/amrnb_7400.amr", false, 1, 8000, 7400, 20},
      {"tests/data/amrnb_7950.amr", false, 1, 8000, 7950, 21},
      {"tests/data/amrnb_10200.amr", false, 1, 8000, 10200, 27},
      {"tests/data/amrnb_12200.amr", false, 1, 8000, 12200, 32},
      {"tests/data/amrnb_12200_dtx.amr", false, 1, 8000, 12200, 0},
      {"tests/data/amrwb_6600.awb", false, 1, 16000, 6600, 18},
      {"tests/data/amrwb_8850.awb", false, 1, 16000, 8850, 24},
      {"tests/data/amrwb_12650.awb", false, 1, 16000, 12650, 33},
      {"tests/data/amrwb_14250.awb", false, 1, 16000, 14250, 37},
      {"tests/data/amrwb_15850.awb", false, 1, 16000, 15850, 41},
      {"tests/data/amrwb_18250.awb", false, 1, 16000, 18250, 47},
      {"tests/data/amrwb_19850.awb", false, 1, 16000, 19850, 51},
      {"tests/data/amrwb_23050.awb", false, 1, 16000, 23050, 59},
      {"tests/data/amrwb_23850.awb", false, 1, 16000, 23850, 61},
      {"tests/data/amrwb_23850_dtx.awb", false, 1, 16000, 23850, 0},
      {"tests/data/amrwb_spliced.awb", false, 1, 16000, 6600, 0},
  };
  return cases;
}

inline std::string CaseName(const MediaCase& media) {
  std::string name;
  for (char c : media.file.substr(media.file.find_last_of('/') + 1)) {
    name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  }
  return name;
}

inline constexpr const char* kAudioMajorType = "{73647561-0000-0010-8000-00AA00389B71}";
inline constexpr const char* kAmrSubtype = "{726D6173-0000-0010-8000-00AA00389B71}";
inline constexpr const char* kAacSubtype = "{000000FF-0000-0010-8000-00AA00389B71}";
inline constexpr const char* kAdtsAacSubtype = "{00001600-0000-0010-8000-00AA00389B71}";
inline constexpr const char* kWaveFormatEx = "{05589F81-C356-11CE-BF01-00AA0055595A}";
inline constexpr const char* kAmrWbSubtype = "{62776173-0000-0010-8000-00AA00389B71}";
inline constexpr const char* kAmrMagic = "#!AMR\n";
inline constexpr const char* kAmrWbMagic = "#!AMR-WB\n";

// AMR wideband files are the .awb ones.
inline bool IsAmrWideband(const MediaCase& media) {
  return media.file.size() > 4 && media.file.compare(media.file.size() - 4, 4, ".awb") == 0;
}
// What `info` names the format, the subtype the pin offers, and the magic an AMR file has.
inline std::string FormatName(const MediaCase& media) {
  return media.aac ? "AAC" : IsAmrWideband(media) ? "AMR-WB" : "AMR";
}
inline std::string SubtypeOf(const MediaCase& media) {
  return media.aac ? kAacSubtype : IsAmrWideband(media) ? kAmrWbSubtype : kAmrSubtype;
}
inline std::string AmrMagicOf(const MediaCase& media) {
  return IsAmrWideband(media) ? kAmrWbMagic : kAmrMagic;
}
