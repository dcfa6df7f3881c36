// The message text of a logged event, as an event viewer shows it: the
// message of the event id in the source's message DLLs ("EventMessageFile"
// under the source's key of the Application log), formatted with the
// record's insertion strings. Safe on any thread.
#pragma once
#include "EventLogFormat.h"

#include <optional>
#include <string>

namespace cvx::eventlog {

// "SYSTEM\CurrentControlSet\Services\EventLog\Application" under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kApplicationLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The formatted text without its closing line break; nullopt when the source
// has no message DLL that loads or none holds the event id.
std::optional<std::wstring> FormatEventMessage(const EventRecord& record);

}  // namespace cvx::eventlog
