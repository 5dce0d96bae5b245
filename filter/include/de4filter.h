/*
 * de4filter: the host-facing interface of the DataEase 4.x stream filter.
 *
 * A host loads libde4filter.so, asks VwGetRtns for the entry points and
 * drives one document per FilterProc:
 *
 *   VwAllocProc, VwLocalUp, VwSetSoRtn (once per output routine),
 *   VwSetUser, VwStreamOpen, VwStreamSection,
 *   VwStreamRead or VwStreamReadRecord, VwLocalDown, VwFreeProc.
 *
 * The host owns every byte of I/O (IOHandle) and receives the content
 * through the output routines it registers. This header is plain C and
 * can be included from C and C++.
 */
#ifndef DE4FILTER_H
#define DE4FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DE4_BUILDING_FILTER)
#define DE4_API __attribute__((visibility("default")))
#else
#define DE4_API
#endif

/* Opaque to the host. */
typedef struct FilterProc FilterProc;
typedef struct BufStream BufStream;

/* A routine pointer of no particular signature, as kept in the routine
 * tables; cast to the routine's own type before calling it. */
typedef void (*VwRoutine)(void);

/* ------------------------------------------------------------------ */
/* I/O handles                                                          */
/* ------------------------------------------------------------------ */

typedef struct IOHandle IOHandle;

/* Every routine answers 0 for success. */
typedef uint32_t (*IOCloseFn)(IOHandle* handle);
typedef uint32_t (*IOReadFn)(IOHandle* handle, void* buffer, uint32_t size,
                             uint32_t* count);
typedef uint32_t (*IOUnusedFn)(IOHandle* handle);
typedef uint32_t (*IOSeekFn)(IOHandle* handle, uint32_t origin,
                             int32_t position);
typedef uint32_t (*IOTellFn)(IOHandle* handle, uint32_t* position);
typedef uint32_t (*IOGetInfoFn)(IOHandle* handle, uint32_t id, void* answer);
/* open does not receive the handle it belongs to. */
typedef uint32_t (*IOOpenFn)(IOHandle** handle, uint32_t kind,
                             const void* target, uint32_t flags);
typedef uint32_t (*IOSeek64Fn)(IOHandle* handle, uint32_t origin,
                               int64_t position);
typedef uint32_t (*IOTell64Fn)(IOHandle* handle, int64_t* position);

/* The nine routines, in this order; a host puts its own data behind them
 * (embed IOHandle as the first member of the host's handle record). */
struct IOHandle {
    IOCloseFn close;
    IOReadFn read;
    IOUnusedFn unused; /* never called by the filter */
    IOSeekFn seek;
    IOTellFn tell;
    IOGetInfoFn getInfo;
    IOOpenFn open;
    IOSeek64Fn seek64; /* may be null */
    IOTell64Fn tell64; /* may be null */
};

/* The target of an open of kind IO_OPEN_RELATIVE. */
typedef struct RelativeSpec {
    IOHandle* reference;  /* the handle the name is relative to */
    const void* name;     /* zero-terminated, 8-bit or 16-bit characters */
} RelativeSpec;

enum {
    IO_SEEK_SET = 0,           /* the only origin the filter uses */
    IO_OPEN_NAME = 1,          /* target: 8-bit name, zero-terminated */
    IO_OPEN_RELATIVE = 9,      /* target: RelativeSpec */
    IO_OPEN_FLAGS = 1,         /* open's last argument, always 1 */
    IO_INFO_NAME_WIDTH = 14,   /* answer (u32) 4: names are 16-bit characters */
    IO_INFO_NAME_WIDE = 4,
    IO_INFO_HAS_64BIT = 24     /* null answer; 0: seek64/tell64 may be used */
};

/* The handle value with every bit set, which open must not yield. */
#define IO_INVALID_HANDLE ((IOHandle*)~(uintptr_t)0)

/* ------------------------------------------------------------------ */
/* Records the filter fills for the host                                */
/* ------------------------------------------------------------------ */

/* Filled by VwStreamOpen: the filter writes infoKind, infoVersion and
 * formatName ("DataEase 4.x") and leaves the rest as the host gave it. */
typedef struct FileInfoRecord {
    uint32_t infoKind;        /* 122 */
    uint32_t infoVersion;     /* 0x10100 */
    uint8_t hostReserved[16]; /* not written */
    char formatName[40];      /* 13 bytes written */
} FileInfoRecord;

#define DE4_INFO_KIND 122u
#define DE4_INFO_VERSION 0x10100u
#define DE4_FORMAT_NAME "DataEase 4.x"
#define DE4_FILE_TYPE_ID 1205u

/* Value forms announced in FieldDefRecord.valueForm. */
enum {
    DE4_VALUE_INT32 = 0, /* value points at a signed 32-bit integer */
    DE4_VALUE_RAW4 = 2,  /* value points at 4 stored bytes */
    DE4_VALUE_RAW8 = 4,  /* value points at 8 stored bytes */
    DE4_VALUE_TEXT = 11  /* value points at zero-terminated 8-bit text */
};

#define DE4_FIELD_NAME_SIZE 40

/* One field definition, handed to SOEmitFieldDef; 68 bytes. */
typedef struct FieldDefRecord {
    uint32_t structSize;   /* 68 */
    uint32_t displayWidth; /* display width in characters */
    char fieldName[DE4_FIELD_NAME_SIZE]; /* at most 39 characters, zero-filled */
    uint32_t valueForm;    /* DE4_VALUE_* */
    uint32_t numberStyle;  /* 4 for numbers with decimal places, else 0 */
    uint32_t numberFlags;  /* 8 for every number field, else 0 */
    uint32_t valueLength;  /* announced length; values may be longer */
    uint32_t displayCode;  /* 2 or 1 */
} FieldDefRecord;

/* ------------------------------------------------------------------ */
/* Output routines (registered with VwSetSoRtn)                        */
/* ------------------------------------------------------------------ */

enum {
    SO_EMIT_BREAK = 5,
    SO_EMIT_FIELD = 9,
    SO_BEGIN_FIELD_DEFS = 13,
    SO_EMIT_FIELD_DEF = 15,
    SO_END_FIELD_DEFS = 17,
    SO_DECLARE_SECTION = 18,
    SO_SET_SECTION_PARAM = 99,
    SO_ROUTINE_NUMBER_MAX = 150
};

enum {
    SO_BREAK_END = 2,    /* no record left, or reading failed; tag 0 */
    SO_BREAK_RECORD = 5, /* after a live record; tag: its position */
    SO_SECTION_DATABASE = 2
};

/* The filter's own arguments first, then user1 and user2. Numbers are
 * 32-bit; the zeros in third and fourth place are 64-bit. Only the answer
 * of SOEmitBreak is read (its low 16 bits: 0 to go on, nonzero to stop). */
typedef uint32_t (*SODeclareSectionFn)(uint32_t kind, uint32_t a, uint64_t b,
                                       uint64_t user1, uint64_t user2);
typedef uint32_t (*SOBeginFieldDefsFn)(uint64_t user1, uint64_t user2);
typedef uint32_t (*SOEmitFieldDefFn)(const FieldDefRecord* def, uint64_t user1,
                                     uint64_t user2);
typedef uint32_t (*SOEndFieldDefsFn)(uint64_t user1, uint64_t user2);
typedef uint32_t (*SOSetSectionParamFn)(uint32_t param, uint32_t value,
                                        uint64_t c, uint64_t d,
                                        uint64_t user1, uint64_t user2);
/* value: null for a field without a value; otherwise text, a signed
 * 32-bit integer or raw stored bytes, as the field's valueForm says.
 * Valid during the call only. */
typedef uint32_t (*SOEmitFieldFn)(const void* value, uint64_t user1,
                                  uint64_t user2);
typedef uint32_t (*SOEmitBreakFn)(uint32_t kind, uint32_t tag, uint64_t user1,
                                  uint64_t user2);

/* ------------------------------------------------------------------ */
/* Entry points                                                         */
/* ------------------------------------------------------------------ */

/* Slots of the table VwGetRtns fills (at least 36 long). */
enum {
    VW_SLOT_STREAM_OPEN = 0,
    VW_SLOT_STREAM_SECTION = 1,
    VW_SLOT_STREAM_READ = 2,
    VW_SLOT_STREAM_SEEK = 3,
    VW_SLOT_STREAM_TELL = 4,
    VW_SLOT_GET_INFO = 5,
    VW_SLOT_GET_DATA = 6,
    VW_SLOT_SET_DATA = 7,
    VW_SLOT_LOCAL_UP = 8,
    VW_SLOT_LOCAL_DOWN = 9,
    VW_SLOT_ALLOC_PROC = 10,
    VW_SLOT_FREE_PROC = 11,
    VW_SLOT_SET_USER = 12,
    VW_SLOT_SET_SO_RTN = 13,
    VW_SLOT_STREAM_CLOSE = 14,
    VW_SLOT_STREAM_READ_RECORD = 17,
    VW_SLOT_DO_SPECIAL = 18,
    VW_ROUTINE_SLOTS = 36
};

/* The version a current host passes to VwGetRtns. */
#define VW_HOST_VERSION 30

DE4_API void VwGetRtns(VwRoutine* table, uint16_t hostVersion);
/* Answers 1 for ids 1 to 13 (writing the answer), 0 otherwise. */
DE4_API uint32_t VwGetInfo(void* answer, uint16_t id);
DE4_API FilterProc* VwAllocProc(void);
DE4_API void VwFreeProc(FilterProc* proc);
/* Copy the 8-byte reading position (record position, record count). */
DE4_API void VwGetData(void* positionOut, FilterProc* proc);
DE4_API void VwSetData(const void* positionIn, FilterProc* proc);
DE4_API void VwSetUser(uint64_t user1, uint64_t user2, FilterProc* proc);
DE4_API void VwSetSoRtn(int16_t number, VwRoutine routine, FilterProc* proc);
DE4_API void VwLocalUp(IOHandle* document, BufStream** streamOut,
                       FilterProc* proc);
DE4_API void VwLocalDown(BufStream* stream, IOHandle** ioOut);
/* Status: 0 open; 9 not a readable definition file; 10 cannot be read
 * from its start; 12 no data file (or the name has no extension). */
DE4_API uint32_t VwStreamOpen(BufStream* stream, uint64_t hostValue,
                              const char* name, FileInfoRecord* info,
                              FilterProc* proc);
DE4_API uint32_t VwStreamSection(BufStream* stream, FilterProc* proc);
DE4_API uint32_t VwStreamRead(BufStream* stream, FilterProc* proc);
DE4_API uint32_t VwStreamReadRecord(BufStream* stream, int32_t position,
                                    FilterProc* proc);
/* One routine under three names: does nothing, answers 0. */
DE4_API uint32_t VwDoSpecial(void);
DE4_API uint32_t VwStreamSeek(void);
DE4_API uint32_t VwStreamTell(void);
/* One routine under four names: does nothing (and answers 0). */
DE4_API uint32_t SODummy(void);
DE4_API uint32_t VwStreamClose(void);
DE4_API uint32_t VwGetSectionData(void);
DE4_API uint32_t VwSetSectionData(void);
/* Load-time entry: keeps nothing and answers 1 for every reason. */
DE4_API int32_t DllMain(void* module, uint32_t reason, void* reserved);

typedef uint32_t (*VwStreamOpenFn)(BufStream*, uint64_t, const char*,
                                   FileInfoRecord*, FilterProc*);
typedef uint32_t (*VwStreamSectionFn)(BufStream*, FilterProc*);
typedef uint32_t (*VwStreamReadFn)(BufStream*, FilterProc*);
typedef uint32_t (*VwStreamReadRecordFn)(BufStream*, int32_t, FilterProc*);
typedef uint32_t (*VwGetInfoFn)(void*, uint16_t);
typedef void (*VwGetDataFn)(void*, FilterProc*);
typedef void (*VwSetDataFn)(const void*, FilterProc*);
typedef void (*VwLocalUpFn)(IOHandle*, BufStream**, FilterProc*);
typedef void (*VwLocalDownFn)(BufStream*, IOHandle**);
typedef FilterProc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(FilterProc*);
typedef void (*VwSetUserFn)(uint64_t, uint64_t, FilterProc*);
typedef void (*VwSetSoRtnFn)(int16_t, VwRoutine, FilterProc*);
typedef void (*VwGetRtnsFn)(VwRoutine*, uint16_t);
typedef int32_t (*DllMainFn)(void*, uint32_t, void*);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(FieldDefRecord) == 68, "FieldDefRecord is 68 bytes");
static_assert(offsetof(FieldDefRecord, fieldName) == 8, "fieldName at 8");
static_assert(offsetof(FieldDefRecord, valueForm) == 48, "valueForm at 48");
static_assert(offsetof(FieldDefRecord, displayCode) == 64, "displayCode at 64");
static_assert(offsetof(FileInfoRecord, infoVersion) == 4, "version at 4");
static_assert(offsetof(FileInfoRecord, formatName) == 24, "name at 24");
static_assert(sizeof(IOHandle) == 9 * sizeof(void*), "nine routines");
static_assert(offsetof(IOHandle, tell64) == 8 * sizeof(void*), "tell64 last");
static_assert(sizeof(RelativeSpec) == 2 * sizeof(void*), "two members");
#else
_Static_assert(sizeof(FieldDefRecord) == 68, "FieldDefRecord is 68 bytes");
_Static_assert(offsetof(FieldDefRecord, valueForm) == 48, "valueForm at 48");
_Static_assert(offsetof(FileInfoRecord, formatName) == 24, "name at 24");
_Static_assert(sizeof(IOHandle) == 9 * sizeof(void*), "nine routines");
#endif

#endif /* DE4FILTER_H */
