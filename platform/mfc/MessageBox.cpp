// The message-box path: responder, then desktop check, then the real box.
// The responder is held under a lock and called outside it, so a responder
// may itself be slow or show nothing.
#include "cvxmfc/MessageBox.h"

#include "cvxmfc/WinApp.h"
#include "cvxmfc/WinAppState.h"

namespace {

// Guards g_responder alone. Since it is released before a responder runs, a responder may itself
// call CvxMessageBox or CvxSetMessageBoxResponder without deadlocking on this non-recursive mutex.
std::mutex g_lock;
// Empty until one is installed; an empty responder sends the call on to the desktop check.
CvxMessageBoxResponder g_responder;

// A service runs on a window station that is not visible: nobody could
// press a button there, so a box would wait for ever.
bool HasInteractiveDesktop() {
    HWINSTA ws = GetProcessWindowStation();
    if (!ws) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    // When the flags can't be read, the desktop counts as interactive and the box is shown; only a
    // missing station or a clear visible flag suppresses it.
    if (!GetUserObjectInformationA(ws, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

bool CvxHasInteractiveDesktop() { return HasInteractiveDesktop(); }

// The swap leaves the old responder in the parameter, so the caller gets it back and can reinstall
// it later. Passing an empty function removes the current one.
CvxMessageBoxResponder CvxSetMessageBoxResponder(CvxMessageBoxResponder responder) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::swap(g_responder, responder);
    return responder;
}

// Picks the button that the style marks as default, as if the user had just pressed Enter.
// MB_YESNOCANCEL with MB_DEFBUTTON2 selects index 1 of three buttons, so the answer is IDNO.
int CvxDefaultMessageBoxAnswer(UINT nType) {
    static const int ok[] = {IDOK};
    static const int okCancel[] = {IDOK, IDCANCEL};
    static const int abortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
    static const int yesNoCancel[] = {IDYES, IDNO, IDCANCEL};
    static const int yesNo[] = {IDYES, IDNO};
    static const int retryCancel[] = {IDRETRY, IDCANCEL};
    const int* buttons = ok;
    int count = 1;
    // The masks are needed because nType also carries icon and modality bits.
    switch (nType & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = okCancel, count = 2; break;
    case MB_ABORTRETRYIGNORE: buttons = abortRetryIgnore, count = 3; break;
    case MB_YESNOCANCEL: buttons = yesNoCancel, count = 3; break;
    case MB_YESNO: buttons = yesNo, count = 2; break;
    case MB_RETRYCANCEL: buttons = retryCancel, count = 2; break;
    default: break;
    }
    int index = 0;
    switch (nType & MB_DEFMASK) {
    case MB_DEFBUTTON2: index = 1; break;
    case MB_DEFBUTTON3: index = 2; break;
    default: break;
    }
    // A default position past the last button falls back to the first: MB_OKCANCEL with
    // MB_DEFBUTTON3 has index 2 but count 2, so it gives IDOK.
    return buttons[index < count ? index : 0];
}

int CvxMessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    CvxMessageBoxResponder responder;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The local copy keeps the function object alive during the call, even if another thread
        // replaces the responder meanwhile.
        responder = g_responder;
    }
    if (responder)
        return responder(CvxMessageBoxPrompt{hOwner, CString(lpszText), CString(lpszCaption), nType});
    if (!HasInteractiveDesktop()) return CvxDefaultMessageBoxAnswer(nType);
    return MessageBoxA(hOwner, lpszText ? lpszText : "", lpszCaption, nType);
}

// Through the application's DoMessageBox, which a program may override.
int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
    if (CWinApp* pApp = AfxGetApp()) return pApp->DoMessageBox(lpszText, nType, 0);
    return CvxMessageBox(CvxMessageBoxOwner(), lpszText, CvxAppTitle(), nType);
}

int AFXAPI AfxMessageBox(UINT nIdPrompt, UINT nType, UINT) {
    CString text;
    // If the string can't be loaded, text is left empty and the prompt still goes ahead.
    text.LoadString(nIdPrompt);
    if (CWinApp* pApp = AfxGetApp()) return pApp->DoMessageBox(text, nType, nIdPrompt);
    return CvxMessageBox(CvxMessageBoxOwner(), text, CvxAppTitle(), nType);
}

// Answers are used up in order, then the default button answers. With {IDYES, IDNO}, the third
// prompt gets CvxDefaultMessageBoxAnswer. The responder captures this, so the object must stay at
// its address while installed.
CvxScriptedMessageBoxes::CvxScriptedMessageBoxes(std::vector<int> answers)
    : m_answers(answers.begin(), answers.end()) {
    m_previous = CvxSetMessageBoxResponder([this](const CvxMessageBoxPrompt& p) {
        std::lock_guard<std::mutex> hold(m_lock);
        // Recorded before an answer is chosen, so prompts that fall back to the default are listed
        // too.
        m_prompts.push_back(p);
        if (m_answers.empty()) return CvxDefaultMessageBoxAnswer(p.nType);
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    });
}

// Puts back the responder found at construction, so nested instances must end in reverse order of
// creation.
CvxScriptedMessageBoxes::~CvxScriptedMessageBoxes() { CvxSetMessageBoxResponder(std::move(m_previous)); }

void CvxScriptedMessageBoxes::Answer(int nAnswer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answers.push_back(nAnswer);
}

std::vector<CvxMessageBoxPrompt> CvxScriptedMessageBoxes::Prompts() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_prompts;
}
