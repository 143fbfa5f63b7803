// The platform filter mapper's records of registered filters, read back from the registry for
// tests and tools. The mapper itself is served by CoCreateInstance (CLSID_FilterMapper2,
// CLSID_FilterMapper); this reads what it wrote.
//
// Where the records live, under HKEY_CLASSES_ROOT:
//
// IFilterMapper2 (one record per category and instance):
//   CLSID\{category}\Instance\{instance}    the category defaults to CLSID_LegacyAmFilterCategory,
//                                            the instance name to the filter's class identifier
//     "FriendlyName"  REG_SZ  the filter's name
//     "CLSID"         REG_SZ  the filter's class identifier, "{...}"
//     "FilterData"    REG_SZ  merit and pins, one "key=value" line each, lines ended by "\n":
//         merit=0x00600000                   always first
//         pin=<name>                         starts a pin (empty name for REGFILTER2 version 2)
//         flags=output zero many rendered    the words of the flags that are set, in this order
//         instances=<n>                      (version 2 pins, when not 0)
//         category={GUID}                    (version 2 pins that name one)
//         connects-to-filter={GUID}          (version 1 pins that name one)
//         connects-to-pin=<name>             (version 1 pins that name one)
//         type={major} {minor}               one per media type, in registration order
//         medium={clsid} <dw1> <dw2>         one per medium (version 2), decimal numbers
//       In names, "\" is written "\\" and a line feed "\n".
//   CLSID\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\Instance\{category}   categories (CreateCategory)
//     "FriendlyName" REG_SZ, "CLSID" REG_SZ, "Merit" REG_DWORD
//
// IFilterMapper (the older interface, one record per filter):
//   Filter\{filter}                          default value: the filter's name
//   CLSID\{filter}                           "Merit" REG_DWORD
//   CLSID\{filter}\Pins\<pin name>           "Direction" REG_DWORD (0 input, 1 output),
//                                            "IsRendered", "AllowedZero", "AllowedMany" REG_DWORD
//                                            (0 or 1), "ConnectsToFilter" REG_SZ "{GUID}",
//                                            "ConnectsToPin" REG_SZ
//   CLSID\{filter}\Pins\<pin name>\Types\{major}\{minor}   one empty key per media type
//
// The EnumMatchingFilters of both interfaces search both kinds of record, so a filter registered
// through either is found through either; a class with both kinds of record in the default
// category is reported once, from its IFilterMapper2 record. Searches cover the default category
// and every category recorded by CreateCategory. An IFilterMapper record stands for the filter's
// default instance in the default category: unregistering that instance through either interface
// removes both kinds of record, and "file not found" (0x80070002) means neither was there.
//
// A search keeps the records of at least the merit asked for, best merit first. A side (inputs
// or outputs) that demands anything (a pin at all, a rendered pin, a medium, a pin category, a
// media type other than GUID_NULL/GUID_NULL) keeps a filter only when one of its pins of that
// direction meets all of it. A GUID_NULL asked for matches any GUID; a registered GUID_NULL
// matches any unless the search is exact. IEnumRegFilters hands out each REGFILTER in one
// CoTaskMemAlloc block with the name inside it: one CoTaskMemFree releases both.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"

struct MapperPinType {
  GUID major;
  GUID minor;
};

struct MapperPinRecord {
  std::basic_string<WCHAR> name;  // empty for pins registered through REGFILTER2 version 2
  bool output = false;
  bool rendered = false;
  bool zero = false;
  bool many = false;
  UINT instances = 0;
  CLSID connectsToFilter = CLSID_NULL;
  std::basic_string<WCHAR> connectsToPin;
  CLSID category = GUID_NULL;
  std::vector<MapperPinType> types;
  std::vector<REGPINMEDIUM> mediums;
};

enum class MapperInterface { FilterMapper2, FilterMapper };

struct MapperFilterRecord {
  MapperInterface writtenThrough = MapperInterface::FilterMapper2;
  CLSID clsid = CLSID_NULL;
  CLSID category = GUID_NULL;         // CLSID_LegacyAmFilterCategory for IFilterMapper records
  std::basic_string<WCHAR> instance;  // the instance key's name ("{clsid}" by default)
  std::basic_string<WCHAR> name;
  DWORD merit = 0;
  // In registration order for IFilterMapper2 records; in registry order (by name, then by
  // type) for IFilterMapper records, which keep no order.
  std::vector<MapperPinRecord> pins;
};

// The IFilterMapper2 record of `clsid` in `category` (null: the default category): the default
// instance, else the first instance naming that class. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when there is none, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when it is damaged.
HRESULT ReadFilterMapper2Record(REFCLSID clsid, const CLSID* category, MapperFilterRecord* record);
// The IFilterMapper record of `clsid`; the same answers.
HRESULT ReadFilterMapperRecord(REFCLSID clsid, MapperFilterRecord* record);
// Every readable record of both kinds, IFilterMapper2 ones (default category, then created
// categories) before IFilterMapper ones; damaged records are left out.
HRESULT ReadFilterMapperRecords(std::vector<MapperFilterRecord>* records);

#ifdef NORVANE_FAULT_INJECTION
// Test-only: while set, CLSID_FilterMapper2 cannot be created (REGDB_E_CLASSNOTREG), as on a
// system that has only the older mapper; CLSID_FilterMapper still can.
void FilterMapper2Unavailable(bool unavailable);
#endif
