// Handle-to-object maps of the window half: permanent entries (objects that
// attached a handle) and temporary wrappers for handles nobody attached,
// both process-wide under one lock. A wrapper holds only its handle, so it
// may be shared by threads, and a handle value that the system reuses for a
// new window or GDI object is still wrapped correctly. Wrappers live until
// the process ends (the system's handle tables bound how many there are);
// no per-thread storage with destructors is used, since threads made by
// CreateThread would not run them safely.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

template <class H, class T>
class CvxHandleMap {
public:
    using SetHandle = void (*)(T*, H);

    explicit CvxHandleMap(SetHandle setHandle) : m_set(setHandle) {}
    ~CvxHandleMap()
    {
        // Wrappers must not destroy the handles they wrap.
        for (auto& [h, p] : m_temps) {
            (void)h;
            m_set(p.get(), nullptr);
        }
    }
    CvxHandleMap(const CvxHandleMap&) = delete;
    CvxHandleMap& operator=(const CvxHandleMap&) = delete;

    T* LookupPermanent(H h)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_permanent.find(h);
        return it == m_permanent.end() ? nullptr : it->second;
    }
    void SetPermanent(H h, T* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_permanent[h] = p;
    }
    void RemovePermanent(H h, T* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_permanent.find(h);
        if (it != m_permanent.end() && it->second == p) m_permanent.erase(it);
    }
    // The permanent object, else the shared wrapper (made on first use).
    T* FromHandle(H h)
    {
        if (h == nullptr) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_permanent.find(h);
        if (it != m_permanent.end()) return it->second;
        auto& slot = m_temps[h];
        if (!slot) {
            slot = std::make_unique<T>();
            m_set(slot.get(), h);
        }
        return slot.get();
    }

private:
    SetHandle m_set;
    std::mutex m_mutex;
    std::unordered_map<H, T*> m_permanent;
    std::unordered_map<H, std::unique_ptr<T>> m_temps;
};
