// The one message-box path of the class library (AfxMessageBox, CWnd's
// MessageBox, CException::ReportError). A test installs a responder that
// answers instead of a window; a process without an interactive desktop (a
// service) gets the box's default answer. Thread-safe.
#pragma once

#include "String.h"
#include <functional>
#include <mutex>
#include <deque>
#include <vector>

struct CvxMessageBoxPrompt {
    HWND hOwner;
    CString strText;
    CString strCaption;
    UINT nType;
};

using CvxMessageBoxResponder = std::function<int(const CvxMessageBoxPrompt&)>;

// Installs (or with an empty function removes) the process-wide responder;
// returns the one it replaces.
CvxMessageBoxResponder CvxSetMessageBoxResponder(CvxMessageBoxResponder responder);

// The answer a box of this type gives when nobody presses a button: its
// default button (MB_DEFBUTTON1..3 over the button set).
int CvxDefaultMessageBoxAnswer(UINT nType);
// Whether the process's window station is visible (false for a service).
bool CvxHasInteractiveDesktop();

// Shows a box, or asks the responder, or gives the default answer.
int CvxMessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType);

int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIdHelp = 0);
int AFXAPI AfxMessageBox(UINT nIdPrompt, UINT nType = MB_OK, UINT nIdHelp = (UINT)-1);

// For tests: answers from a script in order (the default answer once the
// script is used up) and records every prompt. Installed while it lives.
class CvxScriptedMessageBoxes {
public:
    explicit CvxScriptedMessageBoxes(std::vector<int> answers = {});
    ~CvxScriptedMessageBoxes();
    CvxScriptedMessageBoxes(const CvxScriptedMessageBoxes&) = delete;
    CvxScriptedMessageBoxes& operator=(const CvxScriptedMessageBoxes&) = delete;

    void Answer(int nAnswer);
    std::vector<CvxMessageBoxPrompt> Prompts() const;

private:
    mutable std::mutex m_lock;
    std::deque<int> m_answers;
    std::vector<CvxMessageBoxPrompt> m_prompts;
    CvxMessageBoxResponder m_previous;
};
