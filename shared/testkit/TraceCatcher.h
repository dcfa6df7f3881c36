// A destination of the global log context that keeps what it is sent: the
// trace texts and the application-log records, in order. Test-only; records
// may come from any thread, so read them once the writers are done.
#pragma once

#include "TraceLib.h"

#include <mutex>
#include <string>
#include <vector>

namespace cvxtest {

struct AppRecord {
    LONG messageClass;
    std::string text, data;
    bool operator==(const AppRecord&) const = default;
};

class TraceCatcher : public TraceDestination {
public:
    // Joins the global log context, which must exist (CreateLogContextA).
    TraceCatcher() : TraceDestination(GetGlobalLogContext()) {}
    ~TraceCatcher() override { Unregister(); }

    int WriteTrace(MTraceLog* pRecord) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        traces.push_back(static_cast<LPCSTR>(pRecord->m_strText));
        return 0;
    }
    int WriteAppLog(CVXAppLog* pRecord) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        app.push_back({pRecord->m_lClass, static_cast<LPCSTR>(pRecord->m_strText),
                       static_cast<LPCSTR>(pRecord->m_strData)});
        return 0;
    }

    std::vector<std::string> traces;
    std::vector<AppRecord> app;

private:
    std::mutex m_lock;
};

}  // namespace cvxtest
