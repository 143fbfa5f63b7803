// Internal to the platform filter mapper: writing, removing and matching its registry records
// (the format is described in filter_mapper_records.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dshow/filter_mapper_records.h"

namespace norvane::mapper {

using WideString = std::u16string;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
WideString GuidString(REFGUID guid);

// FilterData's text for a record's merit and pins, and back; false for text that is not.
WideString EncodeFilterData(const MapperFilterRecord& record);
bool DecodeFilterData(std::u16string_view text, MapperFilterRecord* record);

// IFilterMapper2 records: written under record.category and record.instance, replacing any
// record there; removing answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
HRESULT WriteFilter2(const MapperFilterRecord& record);
HRESULT RemoveFilter2(REFCLSID category, const WideString& instance);
HRESULT WriteCategory(REFCLSID category, DWORD merit, const WideString& description);

// IFilterMapper records. A pin needs its filter, a media type its pin: VFW_E_NOT_FOUND
// otherwise. Removing answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is nothing.
HRESULT WriteLegacyFilter(REFCLSID clsid, const WideString& name, DWORD merit);
HRESULT WriteLegacyPin(REFCLSID clsid, const WideString& pin, bool rendered, bool output, bool zero,
                       bool many, REFCLSID connectsToFilter, const WideString& connectsToPin);
HRESULT WriteLegacyPinType(REFCLSID clsid, const WideString& pin, REFGUID major, REFGUID minor);
HRESULT RemoveLegacyPin(REFCLSID clsid, const WideString& pin);
HRESULT RemoveLegacyFilter(REFCLSID clsid);

// A name that can be a registry key's: not empty, no "\".
bool IsKeyName(std::u16string_view name);

// What one side (inputs or outputs) of a filter must offer.
struct PinQuery {
  bool needed = false;               // at least one pin of this direction
  bool rendered = false;             // the matching pin must be rendered
  std::vector<MapperPinType> types;  // one of these; GUID_NULL matches anything
  const REGPINMEDIUM* medium = nullptr;
  const CLSID* category = nullptr;
};

struct FilterQuery {
  DWORD merit = 0;          // the least merit
  bool exactMatch = false;  // a registered GUID_NULL matches only a requested GUID_NULL
  PinQuery input;
  PinQuery output;
};

bool Matches(const MapperFilterRecord& record, const FilterQuery& query);

// The records that EnumMatchingFilters offers for `query`, by descending merit: each class once
// per category and instance, an IFilterMapper record only where no IFilterMapper2 record of the
// same class is in the default category.
std::vector<MapperFilterRecord> FindMatchingFilters(const FilterQuery& query);

}  // namespace norvane::mapper
