// vnapperf.dll: the performance-counter DLL as the body-scan DLL and the
// scanning service call it ("IncCounter", caller-pops), and the file where
// this stand-in records every count, so tests can read them.
#pragma once
#include <windows.h>
#include <string>
#include <utility>
#include <vector>

extern "C" typedef void(__cdecl* PFN_IncCounter)(DWORD counter, DWORD amount);

// The record file "%SystemRoot%\vnapperf.rec": one line "counter amount" per
// call. For tests (library vnapperffile): its path and the calls so far.
std::string VnapPerfRecordFile();
std::vector<std::pair<DWORD, DWORD>> ReadVnapPerfRecords();
