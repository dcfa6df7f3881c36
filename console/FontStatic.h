// CFontStatic: a label of the run view that draws its text in the font of
// the language resources' string 61250, on the button face. Its text is also
// the window's text, so other programs can read it. UI thread.
#pragma once

#include <afxwin.h>

#include "LanguageResource.h"

class CFontStatic : public CWnd {
public:
    BOOL Create(LPCSTR pszText, const RECT& rect, CWnd* pParent);
    void SetText(LPCSTR pszText);
    CString GetText() const { return m_strText; }

protected:
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    DECLARE_MESSAGE_MAP()

    CIFont m_font;
    CString m_strText;
};
