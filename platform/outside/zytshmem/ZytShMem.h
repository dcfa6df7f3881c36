// ZytShMem.dll: the outbreak shared-memory DLL as the body-scan DLL and the
// store monitor worker call it (caller-pops, by name, from the folder in
// OUTBREAK.INI), and the file where this stand-in records every submitted
// block, so tests can read them.
#pragma once
#include <windows.h>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" {
typedef int(__cdecl* PFN_PP_Initialize)();
typedef void(__cdecl* PFN_PP_Uninitialize)();
typedef HANDLE(__cdecl* PFN_ZytMemAlloc)(UINT flags, DWORD size);
typedef void*(__cdecl* PFN_ZytMemLock)(HANDLE block);
typedef BOOL(__cdecl* PFN_ZytMemUnlock)(HANDLE block);
typedef HANDLE(__cdecl* PFN_ZytMemFree)(HANDLE block);
typedef int(__cdecl* PFN_PP_SubmitNewData)(HANDLE block);
typedef HANDLE(__cdecl* PFN_ZytMemHandle)(const void* p);
typedef HANDLE(__cdecl* PFN_ZytMemReAlloc)(HANDLE block, DWORD size, UINT flags);
typedef DWORD(__cdecl* PFN_ZytMemSize)(HANDLE block);
}

// The record file "%SystemRoot%\zytshmem.rec": per submitted block "ZSHM",
// its 32-bit size, then its bytes.
std::vector<std::vector<uint8_t>> ParseZytShMemFile(std::span<const uint8_t> bytes);

// For tests (library zytshmemfile): the record file, the blocks recorded so
// far, and installing the DLL: "OBInstallPath" of the section "OUTBREAK" of
// "OUTBREAK.INI" in the Windows folder = folder + "\" (the calling program's
// folder when empty). TRUE on success.
std::string ZytShMemRecordFile();
std::vector<std::vector<uint8_t>> ReadZytShMemRecords();
BOOL InstallZytShMem(const std::string& folder = {});
