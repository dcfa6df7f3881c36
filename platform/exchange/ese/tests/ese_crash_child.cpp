// Child of ese_crash_test: writes transactions into a database until it is
// killed. "loop PATH" commits pairs of rows for ever; "torn PATH N" commits
// N pairs, then stops in the middle of writing the next one's frame.
// Reports through the mapping and event of EseCrashShared.h.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "EseCrashShared.h"

namespace {

esecrash::Progress* g_progress = nullptr;
HANDLE g_event = nullptr;

// Writes half of the first big frame after `pass` of them, then waits to be killed.
class TornFile final : public ese::DbFile {
public:
    TornFile(std::unique_ptr<ese::DbFile> inner, int pass) : inner_(std::move(inner)), pass_(pass) {}
    bool ReadAll(std::vector<uint8_t>& out) override { return inner_->ReadAll(out); }
    bool Append(std::span<const uint8_t> data) override
    {
        if (data.size() > esecrash::kBlobSize && pass_-- == 0) {
            inner_->Append(data.first(data.size() / 2));
            inner_->Flush();
            g_progress->torn = 1;
            SetEvent(g_event);
            Sleep(INFINITE);
        }
        return inner_->Append(data);
    }
    bool Flush() override { return inner_->Flush(); }
    bool Truncate(uint64_t size) override { return inner_->Truncate(size); }
    uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<ese::DbFile> inner_;
    int pass_;
};

class TornFs final : public ese::FileSystem {
public:
    explicit TornFs(int pass) : pass_(pass) {}
    JET_ERR Open(const std::string& path, ese::OpenMode mode, std::unique_ptr<ese::DbFile>& out) override
    {
        std::unique_ptr<ese::DbFile> inner;
        JET_ERR err = ese::OpenWin32File(path, mode, inner);
        if (err >= 0)
            out = std::make_unique<TornFile>(std::move(inner), pass_);
        return err;
    }

private:
    int pass_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 1;
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE, esecrash::kProgressName);
    g_event = OpenEventA(EVENT_MODIFY_STATE, FALSE, esecrash::kEventName);
    if (!map || !g_event)
        return 1;
    g_progress = static_cast<esecrash::Progress*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
    if (!g_progress)
        return 1;

    std::unique_ptr<TornFs> torn;
    if (std::strcmp(argv[1], "torn") == 0 && argc > 3) {
        torn = std::make_unique<TornFs>(std::atoi(argv[3]));
        ese::SetFileSystem(torn.get());
    }
    esecrash::Db db;
    if (db.Open(argv[2]) < 0)
        return 2;
    uint64_t next = db.Rows().size() / 2;
    for (;;) {
        if (db.CommitPair(next++) < 0)
            return 3;
        InterlockedIncrement(&g_progress->committed);
        SetEvent(g_event);
    }
}
