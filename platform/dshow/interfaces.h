// DirectShow interfaces, structures, GUIDs and result codes used by the filter and its peers.
// On Windows these are the system's own headers; here they mirror the published declarations.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/com.h"

#ifdef _WIN32

#include <dshow.h>
#include <mmreg.h>
#include <qnetwork.h>

#else

// Result codes.
#define VFW_S_NO_MORE_ITEMS _HRESULT_TYPEDEF_(0x00040103L)
// A success code: its top bit is clear, so SUCCEEDED accepts it and only a comparison with S_OK
// notices it. VFW_E_DUPLICATE_NAME has the same low digits, 0x22D, with the failure bit set.
#define VFW_S_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x0004022DL)
// Answered by IMediaFilter::GetState while a state change is still under way. It passes SUCCEEDED,
// so a caller that needs the change finished has to compare the code itself.
#define VFW_S_STATE_INTERMEDIATE _HRESULT_TYPEDEF_(0x00040237L)
#define VFW_S_CANT_CUE _HRESULT_TYPEDEF_(0x00040268L)
#define VFW_S_NO_STOP_TIME _HRESULT_TYPEDEF_(0x00040270L)
// The failure codes from here on have bit 31 set and facility 4, the interface-specific one:
// 0x80040200 is failure, facility 4, code 0x200. Other interfaces may give the same numbers other
// meanings.
#define VFW_E_INVALIDMEDIATYPE _HRESULT_TYPEDEF_(0x80040200L)
#define VFW_E_INVALIDSUBTYPE _HRESULT_TYPEDEF_(0x80040201L)
#define VFW_E_NEED_OWNER _HRESULT_TYPEDEF_(0x80040202L)
#define VFW_E_ENUM_OUT_OF_SYNC _HRESULT_TYPEDEF_(0x80040203L)
#define VFW_E_ALREADY_CONNECTED _HRESULT_TYPEDEF_(0x80040204L)
#define VFW_E_FILTER_ACTIVE _HRESULT_TYPEDEF_(0x80040205L)
#define VFW_E_NO_TYPES _HRESULT_TYPEDEF_(0x80040206L)
#define VFW_E_NO_ACCEPTABLE_TYPES _HRESULT_TYPEDEF_(0x80040207L)
#define VFW_E_INVALID_DIRECTION _HRESULT_TYPEDEF_(0x80040208L)
#define VFW_E_NOT_CONNECTED _HRESULT_TYPEDEF_(0x80040209L)
#define VFW_E_NO_ALLOCATOR _HRESULT_TYPEDEF_(0x8004020AL)
// CBaseInputPin::CheckStreaming answers this while m_bRunTimeError is set; EndFlush or Inactive
// lifts it.
#define VFW_E_RUNTIME_ERROR _HRESULT_TYPEDEF_(0x8004020BL)
#define VFW_E_BUFFER_NOTSET _HRESULT_TYPEDEF_(0x8004020CL)
#define VFW_E_BUFFER_OVERFLOW _HRESULT_TYPEDEF_(0x8004020DL)
#define VFW_E_BADALIGN _HRESULT_TYPEDEF_(0x8004020EL)
#define VFW_E_ALREADY_COMMITTED _HRESULT_TYPEDEF_(0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING _HRESULT_TYPEDEF_(0x80040210L)
#define VFW_E_NOT_COMMITTED _HRESULT_TYPEDEF_(0x80040211L)
#define VFW_E_SIZENOTSET _HRESULT_TYPEDEF_(0x80040212L)
#define VFW_E_NO_CLOCK _HRESULT_TYPEDEF_(0x80040213L)
#define VFW_E_NO_SINK _HRESULT_TYPEDEF_(0x80040214L)
#define VFW_E_NO_INTERFACE _HRESULT_TYPEDEF_(0x80040215L)
#define VFW_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80040216L)
#define VFW_E_CANNOT_CONNECT _HRESULT_TYPEDEF_(0x80040217L)
#define VFW_E_CANNOT_RENDER _HRESULT_TYPEDEF_(0x80040218L)
#define VFW_E_CHANGING_FORMAT _HRESULT_TYPEDEF_(0x80040219L)
#define VFW_E_STATE_CHANGED _HRESULT_TYPEDEF_(0x80040223L)
#define VFW_E_NOT_STOPPED _HRESULT_TYPEDEF_(0x80040224L)
#define VFW_E_NOT_PAUSED _HRESULT_TYPEDEF_(0x80040225L)
#define VFW_E_NOT_RUNNING _HRESULT_TYPEDEF_(0x80040226L)
// CheckStreaming tests for this before flushing and run-time errors, so a stopped pin gives this
// answer whatever its flags say.
#define VFW_E_WRONG_STATE _HRESULT_TYPEDEF_(0x80040227L)
#define VFW_E_START_TIME_AFTER_END _HRESULT_TYPEDEF_(0x80040228L)
#define VFW_E_TYPE_NOT_ACCEPTED _HRESULT_TYPEDEF_(0x8004022AL)
#define VFW_E_SAMPLE_REJECTED _HRESULT_TYPEDEF_(0x8004022BL)
#define VFW_E_SAMPLE_REJECTED_EOS _HRESULT_TYPEDEF_(0x8004022CL)
#define VFW_E_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x8004022DL)
#define VFW_E_TIMEOUT _HRESULT_TYPEDEF_(0x8004022EL)
#define VFW_E_SAMPLE_TIME_NOT_SET _HRESULT_TYPEDEF_(0x80040249L)
#define VFW_E_MEDIA_TIME_NOT_SET _HRESULT_TYPEDEF_(0x80040251L)
#define VFW_E_UNSUPPORTED_STREAM _HRESULT_TYPEDEF_(0x80040265L)

// Event codes.
#define EC_COMPLETE 0x01
// Event codes travel as the EventCode argument of IMediaEventSink::Notify; the code decides how
// the two LONG_PTR parameters are to be read.
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_LENGTH_CHANGED 0x1E

// Merits.
#define MERIT_PREFERRED 0x800000
// Merits are plain numbers that are compared, not bit flags, and the higher one is offered first.
// Values in between are valid: MERIT_NORMAL + 1 ranks just above MERIT_NORMAL.
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// A search whose least merit is MERIT_DO_NOT_USE + 1, that is 0x200001, leaves out filters
// registered at exactly this value as well as the compressors below it.
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
// Lies 0x50 above MERIT_SW_COMPRESSOR, so in descending order hardware comes before software,
// while both stay below MERIT_DO_NOT_USE.
#define MERIT_HW_COMPRESSOR 0x100050

// Seeking flags.
enum AM_SEEKING_SEEKING_CAPABILITIES {
  // Each capability is a bit of its own, so they combine with OR: absolute, forwards and backwards
  // seeking with a known stop position and duration is 0x1 + 0x2 + 0x4 + 0x10 + 0x20 = 0x37.
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
};

// Two kinds of value share one DWORD: the low two bits hold a positioning mode from 0 to 3, and
// the bits from 0x4 up are independent modifiers.
enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // Apply this mask before comparing modes. Flags of 0x9 give 0x9 & 0x3 = 1, absolute positioning,
  // with AM_SEEKING_ReturnTime as modifier. Testing single bits instead would take incremental, 3,
  // for absolute and relative at once.
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
};

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Asks GetBuffer to fail at once with VFW_E_TIMEOUT when no buffer is free; without it the call
// may block until a sample is released.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// Bits of the value that IAMFilterMiscFlags::GetMiscFlags returns directly, not through an
// HRESULT.
#define AM_FILTER_MISC_FLAGS_IS_RENDERER 0x1
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 0x2

// Both limits count WCHARs including the terminator, as they size the achName arrays of PIN_INFO
// and FILTER_INFO: at most 127 characters of name fit.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// Structures.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Has meaning for fixed-size samples; with bFixedSizeSamples FALSE the size varies from sample
  // to sample.
  ULONG lSampleSize;
  // Names the structure that pbFormat points to. Check it, and that cbFormat is large enough,
  // before casting: FORMAT_WaveFormatEx needs at least the 18 bytes of WAVEFORMATEX.
  GUID formattype;
  // A counted reference when not null. Assigning the structure copies this pointer and pbFormat
  // without a new reference or block, so a real copy must AddRef the one and duplicate the other.
  IUnknown* pUnk;
  ULONG cbFormat;
  // Allocated with CoTaskMemAlloc and owned by the media type; null goes with a cbFormat of 0.
  // Freeing only the outer structure loses this block.
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

typedef struct _AllocatorProperties {
  // SetProperties takes these as a request and reports what it granted in a second structure,
  // which may differ; go by the granted numbers.
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved in front of each buffer. They are not part of cbBuffer, and the pointer a
  // sample hands out lies after them.
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// Declared ahead because the structures below and the interfaces refer to each other by pointer,
// which needs no complete type.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  // QueryFilterInfo hands this out with a reference, so the caller releases it when not null; it
  // is null for a filter outside a graph.
  IFilterGraph* pGraph;
} FILTER_INFO;

typedef struct _PinInfo {
  // QueryPinInfo adds a reference here as well. Forgetting to release it keeps the whole filter
  // alive.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;

typedef struct tagQuality {
  QualityMessageType Type;
  // In thousandths of the current rate: 1000 asks for no change, 500 for half as much data.
  LONG Proportion;
  // In 100-nanosecond units: positive when the sample came late, negative when it was early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;

#pragma pack(push, 1)
// The fields add up to 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18 bytes. Without the packing the DWORDs'
// alignment would round this up to 20, and the structure would no longer match format blocks
// produced elsewhere.
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec times nBlockAlign: 44100 Hz stereo at 16 bits has a block of 2
  // * 16 / 8 = 4 bytes, hence 176400 bytes a second.
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the extra format bytes that follow the structure, not the structure itself; plain PCM
  // has none.
  WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes, packed");

#define WAVE_FORMAT_PCM 1

typedef struct {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
} REGPINMEDIUM;

// Holds pointers, not GUIDs, so the GUIDs pointed to must outlive every use of the record; static
// constants are the usual choice.
typedef struct {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  // The number of elements at lpMediaType; the two must be kept in step, as nothing else marks the
  // end of the array.
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

// These bits carry what REGFILTERPINS keeps in four BOOLs: bZero, bRendered, bMany and bOutput in
// rising order. An output that may exist zero or many times is 0x1 + 0x4 + 0x8 = 0xD; a plain
// input is 0.
#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

typedef struct {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
} REGFILTERPINS2;

typedef struct {
  // Selects the arm of the union: 1 means cPins and rgPins, 2 means cPins2 and rgPins2. The arms
  // overlap in memory, so reading the wrong one interprets one pin layout as the other.
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
} REGFILTER2;

typedef struct {
  CLSID Clsid;
  LPWSTR Name;
} REGFILTER;

// Interfaces.
struct IEnumPins;
struct IEnumMediaTypes;
struct IMemAllocator;
struct IMediaSample;
struct IReferenceClock;
struct IEnumFilters;
struct IEnumRegFilters;
struct IEnumMoniker;
struct IMoniker;
struct IBindCtx;

// Both are plain handles to the compiler, so mixing them up goes unnoticed; AdviseTime signals an
// event once, while AdvisePeriodic releases a semaphore on every period.
typedef HANDLE HEVENT;
typedef HANDLE HSEMAPHORE;

// Callers reach methods by their slot in the virtual table, so the order of declarations is part
// of the binary interface. This holds for every interface here: a method moved or inserted breaks
// callers built against the old order.
struct IReferenceClock : public IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) = 0;
  // The event is due at baseTime + streamTime on this clock. With a base of 1,000,000 and a stream
  // time of 500,000 it fires at 1,500,000, in units of 100 nanoseconds.
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                        DWORD_PTR* pdwAdviseCookie) = 0;
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                            HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) = 0;

 protected:
  // Protected and not virtual: nobody can delete an object through the interface pointer, which
  // leaves Release as the way to end it, and no destructor entry disturbs the table of methods.
  // The other interfaces with such a destructor follow the same rule.
  ~IReferenceClock() = default;
};

struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() = 0;
  STDMETHOD(Pause)() = 0;
  // tStart is the clock time at which stream time is zero, so a sample stamped 2,000,000 is due at
  // tStart + 2,000,000.
  STDMETHOD(Run)(REFERENCE_TIME tStart) = 0;
  // A timeout of 0 polls. State is filled in for the intermediate answer too, with the state being
  // entered.
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) = 0;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) = 0;
  // Takes the string that the pin's QueryId gives, which need not equal the name in PIN_INFO.
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) = 0;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) = 0;
  // Called with a null pGraph when the filter leaves the graph. A filter keeps the graph pointer
  // without counting it, as the graph already holds the filter and a cycle would keep both alive.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IEnumPins : public IUnknown {
  // Answers S_OK only when all cPins were delivered and S_FALSE when fewer were, so loops compare
  // with S_OK. pcFetched may be null only for a request of one. Each pin returned carries a
  // reference to release.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cPins) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumPins** ppEnum) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IPin : public IUnknown {
  // Called on the connecting pin, usually the output, which then calls ReceiveConnection on the
  // other. A null pmt leaves the choice of type to the pins.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(Disconnect)() = 0;
  STDMETHOD(ConnectedTo)(IPin** pPin) = 0;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) = 0;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) = 0;
  // The string comes from CoTaskMemAlloc and the caller frees it.
  STDMETHOD(QueryId)(LPWSTR* Id) = 0;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) = 0;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) = 0;
  STDMETHOD(EndOfStream)() = 0;
  // Comes in a pair with EndFlush. Between the two a pin refuses data, as CBaseInputPin does with
  // S_FALSE, so a flush that is never ended leaves the stream blocked.
  STDMETHOD(BeginFlush)() = 0;
  STDMETHOD(EndFlush)() = 0;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumMediaTypes : public IUnknown {
  // Fills an array of pointers to separately allocated media types; the caller frees each one's
  // format block and pUnk as well as the structure.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cMediaTypes) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) = 0;
  // Returns a byte count and not an HRESULT, hence STDMETHOD_. This is the buffer's capacity; the
  // bytes really filled are given by GetActualDataLength and can be fewer.
  STDMETHOD_(LONG, GetSize)() = 0;
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // Answers yes with S_OK and no with S_FALSE. Both pass SUCCEEDED, so compare with S_OK;
  // IsPreroll and IsDiscontinuity work the same way.
  STDMETHOD(IsSyncPoint)() = 0;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) = 0;
  STDMETHOD(IsPreroll)() = 0;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) = 0;
  STDMETHOD_(LONG, GetActualDataLength)() = 0;
  STDMETHOD(SetActualDataLength)(LONG length) = 0;
  // Gives a type only when the format changes with this sample; otherwise S_FALSE and a null
  // pointer. A type received is the caller's to free.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) = 0;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) = 0;
  STDMETHOD(IsDiscontinuity)() = 0;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) = 0;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMemAllocator : public IUnknown {
  // Must precede Commit, and fails while the allocator is committed or buffers are still out. Only
  // after Commit does GetBuffer succeed.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) = 0;
  STDMETHOD(Commit)() = 0;
  // Makes waiting and later GetBuffer calls fail, which frees a streaming thread blocked on a full
  // pool. Buffers still held downstream stay valid until they are released.
  STDMETHOD(Decommit)() = 0;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                       REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
  // Meant for the sample's own final Release, which returns it to the pool; holders of a sample
  // call Release on it instead.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) = 0;

 protected:
  ~IMemAllocator() = default;
};

struct IMemInputPin : public IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) = 0;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  // Optional: E_NOTIMPL, the answer of CBaseInputPin, tells the output pin that there are no
  // special wishes.
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) = 0;
  STDMETHOD(Receive)(IMediaSample* pSample) = 0;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  STDMETHOD(ReceiveCanBlock)() = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) = 0;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) = 0;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) = 0;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) = 0;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) = 0;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) = 0;
  // Sets the unit of the positions and durations exchanged afterwards, so a number kept from
  // before the change has to be converted.
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) = 0;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) = 0;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) = 0;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) = 0;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) = 0;
  // Both positions are read and, with AM_SEEKING_ReturnTime, written back as reference times.
  // Flags of 0x1 for the current position and 0 for the stop move the start and leave the stop as
  // it was.
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                          DWORD dwStopFlags) = 0;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  STDMETHOD(SetRate)(double dRate) = 0;
  STDMETHOD(GetRate)(double* pdRate) = 0;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

struct IFileSourceFilter : public IUnknown {
  STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

// How far a source has got with opening its file, asked by players while it is still at it.
struct IAMOpenProgress : public IUnknown {
  STDMETHOD(QueryProgress)(LONGLONG* pllTotal, LONGLONG* pllCurrent) = 0;
  STDMETHOD(AbortOperation)() = 0;

 protected:
  ~IAMOpenProgress() = default;
};

struct IQualityControl : public IUnknown {
  // The quality message is passed by value, so it stays valid without any ownership rule; pSelf is
  // the filter that reports.
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) = 0;
  STDMETHOD(SetSink)(IQualityControl* piqc) = 0;

 protected:
  ~IQualityControl() = default;
};

struct IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) = 0;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) = 0;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // The output pin comes first. Unlike an ordinary connection this puts no intermediate filters in
  // between.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(Reconnect)(IPin* ppin) = 0;
  STDMETHOD(Disconnect)(IPin* ppin) = 0;
  STDMETHOD(SetDefaultSyncSource)() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IEnumFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cFilters) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IMediaEventSink : public IUnknown {
  // The parameters are LONG_PTR because some events carry pointers, which a LONG would cut short
  // on 64-bit builds.
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IAMFilterMiscFlags : public IUnknown {
  STDMETHOD_(ULONG, GetMiscFlags)() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

// Only the part of IMoniker that the platform's filter mapper serves: the display name,
// "@device:sw:{category}\{filter class}" as the system's own mapper writes it.
struct IMoniker : public IUnknown {
  // Sits directly after the three IUnknown methods because this IMoniker derives from IUnknown, so
  // the layout suits only monikers built against this declaration. The caller frees the returned
  // string with CoTaskMemFree.
  STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;

 protected:
  ~IMoniker() = default;
};

struct IEnumMoniker : public IUnknown {
  STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumMoniker** ppenum) = 0;

 protected:
  ~IEnumMoniker() = default;
};

struct IEnumRegFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cFilters) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumRegFilters** ppEnum) = 0;

 protected:
  ~IEnumRegFilters() = default;
};

struct IFilterMapper : public IUnknown {
  STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR Name, DWORD dwMerit) = 0;
  STDMETHOD(RegisterFilterInstance)(CLSID clsid, LPCWSTR Name, CLSID* MRId) = 0;
  // The filter has to be registered first, and the pin before its types with RegisterPinType; Name
  // is what ties a type to its pin.
  STDMETHOD(RegisterPin)(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                         BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) = 0;
  STDMETHOD(RegisterPinType)(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                             CLSID clsSubType) = 0;
  STDMETHOD(UnregisterFilter)(CLSID Filter) = 0;
  STDMETHOD(UnregisterFilterInstance)(CLSID MRId) = 0;
  STDMETHOD(UnregisterPin)(CLSID Filter, LPCWSTR Name) = 0;
  STDMETHOD(EnumMatchingFilters)(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded,
                                 CLSID clsInMaj, CLSID clsInSub, BOOL bRender, BOOL bOututNeeded,
                                 CLSID clsOutMaj, CLSID clsOutSub) = 0;

 protected:
  ~IFilterMapper() = default;
};

struct IFilterMapper2 : public IUnknown {
  STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                            LPCWSTR Description) = 0;
  // Category and instance come first and the filter last, the reverse of RegisterFilter below. A
  // null category means the default one, CLSID_LegacyAmFilterCategory.
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                              REFCLSID Filter) = 0;
  STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                            const CLSID* pclsidCategory, LPCOLESTR szInstance,
                            const REGFILTER2* prf2) = 0;
  // The type counts are in pairs of major type and subtype: cInputTypes of 2 means four GUIDs at
  // pInputTypes. The same holds for the output side.
  STDMETHOD(EnumMatchingFilters)(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch,
                                 DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                 const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                 const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
                                 DWORD cOutputTypes, const GUID* pOutputTypes,
                                 const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;

 protected:
  ~IFilterMapper2() = default;
};

// GUIDs (published values).
#define NORVANE_DSHOW_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                 \
  NORVANE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

// Many of these identifiers differ only in the first field, here 0x56a86895 against 0x56a86899 on
// the next line, so a slip in one digit can silently name another interface.
NORVANE_DSHOW_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
NORVANE_DSHOW_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IFilterMapper, 0x56a868a3, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IEnumRegFilters, 0x56a868a4, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
NORVANE_DSHOW_GUID(IID_IAMOpenProgress, 0x8e1c39a1, 0xde53, 0x11cf, 0xaa, 0x63, 0x00, 0x80, 0xc7, 0x44, 0x52, 0x8d);
NORVANE_DSHOW_GUID(IID_IFilterMapper2, 0xb79bb0b0, 0x33c1, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
NORVANE_DSHOW_GUID(IID_IAMFilterMiscFlags, 0x2dd74950, 0xa890, 0x11d1, 0xab, 0xe8, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
NORVANE_DSHOW_GUID(IID_IMoniker, 0x0000000f, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
NORVANE_DSHOW_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

NORVANE_DSHOW_GUID(CLSID_FilterMapper, 0x48025243, 0x2d39, 0x11ce, 0x87, 0x5d, 0x00, 0x60, 0x8c, 0xb7, 0x80, 0x66);
NORVANE_DSHOW_GUID(CLSID_FilterMapper2, 0xcda42200, 0xbd88, 0x11d0, 0xbd, 0x4e, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
NORVANE_DSHOW_GUID(CLSID_FilterGraph, 0xe436ebb3, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
NORVANE_DSHOW_GUID(CLSID_LegacyAmFilterCategory, 0x083863f1, 0x70de, 0x11d0, 0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);

NORVANE_DSHOW_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
NORVANE_DSHOW_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// Shares all but the first field with MEDIATYPE_Audio. That field, 1, is WAVE_FORMAT_PCM: wave
// subtypes are formed by putting the format tag there.
NORVANE_DSHOW_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// The same value as GUID_NULL, which acts as a wildcard in PinQuery::types, so an unset subtype
// matches there too.
#define MEDIASUBTYPE_NULL GUID_NULL
NORVANE_DSHOW_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
// A real GUID, not GUID_NULL: it states that there is no format block, so testing formattype for
// null does not detect it.
NORVANE_DSHOW_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96);

#define TIME_FORMAT_NONE GUID_NULL
NORVANE_DSHOW_GUID(TIME_FORMAT_FRAME, 0x7b785570, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
NORVANE_DSHOW_GUID(TIME_FORMAT_BYTE, 0x7b785571, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
NORVANE_DSHOW_GUID(TIME_FORMAT_SAMPLE, 0x7b785572, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
NORVANE_DSHOW_GUID(TIME_FORMAT_FIELD, 0x7b785573, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
// Counts in 100-nanosecond units, so one second is 10,000,000.
NORVANE_DSHOW_GUID(TIME_FORMAT_MEDIA_TIME, 0x7b785574, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);

// The descriptive text of a stream that players show (title, author and the like), asked of
// a source filter through IDispatch's dual interface.
struct IAMMediaContent : public IDispatch {
  // Preceded by the three IUnknown and four IDispatch methods, which makes this the eighth entry
  // of the table. Each string returned is a BSTR that the caller frees with SysFreeString.
  STDMETHOD(get_AuthorName)(BSTR* pbstrAuthorName) = 0;
  STDMETHOD(get_Title)(BSTR* pbstrTitle) = 0;
  STDMETHOD(get_Rating)(BSTR* pbstrRating) = 0;
  STDMETHOD(get_Description)(BSTR* pbstrDescription) = 0;
  STDMETHOD(get_Copyright)(BSTR* pbstrCopyright) = 0;
  STDMETHOD(get_BaseURL)(BSTR* pbstrBaseURL) = 0;
  STDMETHOD(get_LogoURL)(BSTR* pbstrLogoURL) = 0;
  STDMETHOD(get_LogoIconURL)(BSTR* pbstrLogoURL) = 0;
  STDMETHOD(get_WatermarkURL)(BSTR* pbstrWatermarkURL) = 0;
  STDMETHOD(get_MoreInfoURL)(BSTR* pbstrMoreInfoURL) = 0;
  STDMETHOD(get_MoreInfoBannerImage)(BSTR* pbstrMoreInfoBannerImage) = 0;
  STDMETHOD(get_MoreInfoBannerURL)(BSTR* pbstrMoreInfoBannerURL) = 0;
  STDMETHOD(get_MoreInfoText)(BSTR* pbstrMoreInfoText) = 0;

 protected:
  ~IAMMediaContent() = default;
};

#endif  // _WIN32

// Shared by both sides: what the base-class framework declares.

// IAMMediaContent's identifier with its published value, under a name of its own: the system
// header declares IID_IAMMediaContent, but not every import library defines it (mingw-w64's
// does not).
NORVANE_DEFINE_GUID(IID_MediaContent, 0xfa2aa8f4, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00);

// IAMovieSetup is the framework's registration interface.
#ifndef __IAMovieSetup_INTERFACE_DEFINED__
#define __IAMovieSetup_INTERFACE_DEFINED__
// The guard macro above lets another header that uses the same guard supply this interface without
// a second definition.
struct IAMovieSetup : public IUnknown {
  STDMETHOD(Register)() = 0;
  STDMETHOD(Unregister)() = 0;
};
#endif
NORVANE_DEFINE_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20);

// Registration records of a filter, its pins and their media types.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
// Being the same type as REGFILTERPINS, an array of these can serve as REGFILTER2::rgPins
// directly, with nPins as cPins and dwVersion 1.
typedef REGFILTERPINS AMOVIESETUP_PIN;
typedef struct _AMOVIESETUP_FILTER {
  // The record refers to its class, name and pins by pointer and owns none of them, so they must
  // live as long as the record is used.
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER;
