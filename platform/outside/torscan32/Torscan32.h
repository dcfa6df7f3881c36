// The anti-virus engine Torscan32.dll as its callers bind it: three entry
// points (callee-pops, exported as "_AVInitialise", "_AVScanObject",
// "_AVClose"), tagged option lists, the engine's messages to the caller's
// callback and the records those messages point at. One definition for the
// engine and every caller; the entry points may be called from any thread.
#pragma once
#include <windows.h>

extern "C" {

// One option: on 32-bit Windows 12 bytes (size 12, tag, length, data). The
// data is a value or a pointer, so it is pointer-sized.
struct AVTagEntry {
    WORD cbSize;     // sizeof(AVTagEntry)
    WORD wTag;
    DWORD dwLength;
    DWORD_PTR data;
};

// The header that every entry point takes its options through.
struct AVTagList {
    WORD cbSize;     // sizeof(AVTagList)
    WORD wCount;
    AVTagEntry* pEntries;
};

// The caller's message callback (tag 100 with the user data of tag 101).
typedef DWORD(WINAPI* AVCALLBACK)(void* user, WORD message, WORD word, DWORD_PTR value);

typedef WORD(WINAPI* PFN_AVInitialise)(AVTagList* tags, BYTE* initBlock);
typedef DWORD(WINAPI* PFN_AVScanObject)(DWORD engine, AVTagList* tags, BYTE* resultBlock);
typedef DWORD(WINAPI* PFN_AVClose)(DWORD engine);

} // extern "C"

// Tags.
enum : WORD {
    AVT_CALLBACK = 100,      // data: AVCALLBACK
    AVT_USERDATA = 101,      // data: passed back as the callback's first argument
    AVT_ENGINEPATH = 103,    // data: the DAT folder (length: without its terminator)
    AVT_VIRTUALOBJECT = 205, // data: the caller's object, reached through AVM_VIRTUALOBJECT requests
    AVT_REPAIR = 300,
    AVT_HEURISTICS = 400,
    AVT_MACROHEURISTICS = 401,
    AVT_ARCHIVES = 403,
    AVT_COMPRESSED = 404,
    AVT_DELETEALLMACROS = 426,
    AVT_FINDALLMACROS = 552,
    AVT_JOKES = 524,
    AVT_UNWANTED = 560,
    AVT_EOLBLOCK = 565,      // data: AVEolBlock, in and out
    // Options the body-scan DLL sends with every scan; the engine's callers
    // rely on no meaning of theirs.
    AVT_OPTION_5 = 5,
    AVT_OPTION_411 = 411,
    AVT_OPTION_412 = 412,
    AVT_OPTION_502 = 502,
    AVT_OPTION_561 = 561,
};

// Initialisation block: first word its size; the engine fills these fields.
enum : DWORD {
    AV_INITBLOCK_SIZE = 1580,
    AV_INITBLOCK_HANDLE = 4,        // 32-bit engine handle
    AV_INITBLOCK_DATVERSION = 1516, // 32-bit
    AV_INITBLOCK_ENGINEVERSION = 1520, // NUL-terminated text up to the block's end
};

// Result block of a scan: first word its size; counters the engine fills.
enum : DWORD {
    AV_RESULT_SIZE = 84,
    AV_RESULT_INFECTED = 40,
    AV_RESULT_TROJANS = 44,
    AV_RESULT_JOKES = 48,
    AV_RESULT_TESTED = 52,
    AV_RESULT_REPAIRED = 60,
};

#pragma pack(push, 2)
struct AVEolBlock {
    WORD cbSize;        // 10
    WORD wProduct;      // 10100
    WORD wReserved;     // 0xFFFF
    WORD wProductLevel; // end-of-life levels, 0 on the way in
    WORD wEngineLevel;
};
#pragma pack(pop)

// Status of the entry points (low 16 bits).
enum : WORD {
    AVS_OK = 0,
    AVS_BADPARAMETER = 1,
    AVS_NOENGINE = 2,       // no scanning daemon reachable
    AVS_NODATS = 3,         // DAT folder without a readable Scan.dat
    AVS_BADHANDLE = 4,
    AVS_OBJECTERROR = 5,    // the virtual object could not be read
    AVS_SCANFAILED = 6,     // the daemon failed the scan
    AVS_ABORTED = 9,        // the callback asked to stop
};

// Messages to the callback.
enum : WORD {
    AVM_COMPONENTFAILURE = 1025, // value: text
    AVM_BADPARAMETER = 1026,     // word: the tag
    AVM_CONTINUE = 1031,         // between pieces of the object; answer 1 stops
    AVM_STILLSCANNING = 1032,    // while the daemon scans; answer 1 stops
    AVM_FILEALTERED = 1036,
    AVM_OBJECTSTART = 1043,
    AVM_OBJECTNOTSCANNED = 1044, // value: reason
    AVM_OBJECTFOUND = 1045,      // value: AVFoundRecord*
    AVM_OBJECTNOTREPAIRED = 1046,// value: reason
    AVM_OBJECTREPAIRED = 1047,
    AVM_OBJECTEND = 1049,
    AVM_VIRTUALOBJECT = 1050,    // value: AVObjectRequest*
    AVM_MACROFOUND = 1051,
    AVM_IDLE = 1056,
    AVM_MACRODELETED = 1057,
};

// Reasons of AVM_OBJECTNOTSCANNED.
enum : WORD { AVR_ERROR = 1, AVR_ENCRYPTED = 3, AVR_DENIED = 12 };

// Kinds of AVM_OBJECTFOUND.
enum : WORD { AVK_NONE = 0, AVK_VIRUS = 1, AVK_TROJAN = 2, AVK_JOKE = 3, AVK_UNNAMED = 4, AVK_SUSPECT = 5 };

enum : DWORD { AV_VIRUSNAME_MAX = 128 };

struct AVFoundRecord {
    WORD cbSize;
    WORD wKind;
    DWORD dwReserved;
    char szName[AV_VIRUSNAME_MAX]; // NUL-terminated
};

// A request on the caller's object (AVM_VIRTUALOBJECT). The buffers of the
// name requests have the fixed sizes below; the caller never writes more.
struct AVObjectRequest {
    WORD wReserved;
    WORD wType;
    void* pObject;
    DWORD_PTR arg;    // argument in, result out
    DWORD_PTR arg2;
};

enum : DWORD {
    AV_OBJECTNAME_MAX = 260, // buffers of AVO_NAME and AVO_FULLNAME
    AV_EXTENSION_MAX = 4,    // buffer of AVO_EXTENSION
};

enum : WORD {
    AVO_NOT = 1,
    AVO_NAME = 2,       // arg: char[AV_OBJECTNAME_MAX]
    AVO_FULLNAME = 3,   // arg: char[AV_OBJECTNAME_MAX]
    AVO_SIZE = 4,
    AVO_OPENREAD = 7,
    AVO_OPENWRITE = 8,
    AVO_CLOSE = 10,
    AVO_READ = 11,      // arg: length, arg2: buffer; result: bytes read
    AVO_WRITE = 12,     // arg: length, arg2: buffer; result: bytes written
    AVO_SETSIZE = 13,
    AVO_SEEKSET = 16,
    AVO_SEEKCUR = 17,
    AVO_SEEKEND = 18,
    AVO_TELL = 19,
    AVO_EOF = 23,
    AVO_EXTENSION = 24, // arg: char[AV_EXTENSION_MAX]
};

// Where the engine finds its scanning daemon: the environment variables
// first, else these values under HKEY_LOCAL_MACHINE (for processes that do
// not inherit the starter's environment, such as services).
#define TORSCAN_SETTINGS_KEY "SOFTWARE\\Torvane\\Torscan32"
#define TORSCAN_DAEMON_ENV "CVX_CLAMD"
#define TORSCAN_DAEMON_VALUE "Clamd"
#define TORSCAN_DATABASE_ENV "CVX_CLAMD_DB"
#define TORSCAN_DATABASE_VALUE "ClamdDatabase"
