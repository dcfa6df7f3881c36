// Logging options from a configuration to the logging front end (see LogSettings.h).
#include "LogSettings.h"

#include "ConfigObject.h"
#include "PropTags.h"
#include "SystemLogging.h"

// Carries logging options from a configuration object to the process-wide logging front end in two
// steps: reading gathers them into a plain struct, and applying hands that struct to
// CSystemLogging. The struct holds copies, so the configuration is not needed for the second step.
CLogSettings ReadLogSettings(CConfigObject& cfg)
{
    CLogSettings s;
    if (FAILED(cfg.GetProperty(PR_LOG_PATH, s.strPath))) s.strPath.Empty();
    const struct {
        ULONG tag;
        ULONG CLogSettings::*value;
    } numbers[] = {
        {PR_LOG_SIZE, &CLogSettings::ulSize}, {PR_LOG_SYS, &CLogSettings::ulSys},
        {PR_LOG_ERROR, &CLogSettings::ulErr}, {PR_LOG_WARN, &CLogSettings::ulWarn},
        {PR_LOG_INFO, &CLogSettings::ulInfo}, {PR_LOG_USER, &CLogSettings::ulUser},
        {PR_LOG_SERV, &CLogSettings::ulServ}, {PR_LOG_SERVER, &CLogSettings::ulServer},
        {PR_ALERTING, &CLogSettings::ulAlert},
    };
    for (const auto& n : numbers) {
        ULONG ul = 0;
        // A failed read stores 0, whatever the call left in ul. A further numeric option takes
        // just a row in the table above.
        s.*n.value = SUCCEEDED(cfg.GetProperty(n.tag, &ul)) ? ul : 0;
    }
    return s;
}

void ApplyLogSettings(const CLogSettings& s, LPCSTR pszFile, LogComponentOrder order)
{
    CSystemLogging::SetglFileOptions(pszFile, s.ulSize);
    // The first argument is 1 from PR_LOG_SERVER 2 upwards; the values 0 and 1 both give 0.
    CSystemLogging::SetglLogUse(s.ulServer > 1 ? 1 : 0, 1, static_cast<int>(s.ulAlert));
    CSystemLogging::SetglEventOptions(static_cast<int>(s.ulSys), static_cast<int>(s.ulErr),
                                      static_cast<int>(s.ulWarn), static_cast<int>(s.ulInfo));
    if (order == LogComponentOrder::UserServServer)
        CSystemLogging::SetglComponentOptions(s.ulUser, s.ulServ, s.ulServer);
    else
        CSystemLogging::SetglComponentOptions(s.ulUser, s.ulServer, s.ulServ);
}
