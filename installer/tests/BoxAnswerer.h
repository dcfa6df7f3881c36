// Test support: answers every message box of a caption (from any process of
// the prefix), the n-th box with the n-th of the buttons given (the last one
// for every later box), and keeps the boxes' texts in their order. The
// watching thread polls for the window; it ends with the object.
#pragma once

#include "TestKit.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BoxAnswerer {
public:
    explicit BoxAnswerer(const char* caption, std::vector<int> buttons = {IDOK})
        : m_caption(caption), m_buttons(std::move(buttons)), m_thread([this] { Run(); })
    {
    }
    ~BoxAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }

private:
    // A message box of the caption: a dialog with the box's text control
    // (a dialog of the same caption is no box).
    HWND FindBox()
    {
        for (HWND w = FindWindowExA(nullptr, nullptr, "#32770", m_caption.c_str()); w;
             w = FindWindowExA(nullptr, w, "#32770", m_caption.c_str()))
            if (GetDlgItem(w, 0xFFFF) && IsWindowVisible(w)) return w;
        return nullptr;
    }
    void Run()
    {
        while (!m_stop) {
            if (HWND box = FindBox()) {
                char text[1024] = {};
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
                size_t n;
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_texts.emplace_back(text);
                    n = m_texts.size();
                }
                SendMessageA(box, WM_COMMAND, m_buttons[std::min(n, m_buttons.size()) - 1], 0);
                testkit::WaitUntil([box] { return !IsWindow(box); }, 10000);
            }
            Sleep(20);
        }
    }
    std::string m_caption;
    std::vector<int> m_buttons;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_texts;
    std::thread m_thread;
};
