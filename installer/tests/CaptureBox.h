// Test support: the set-up's message box without a window. It keeps each
// text it is given and answers with `answer`, or with the unattended
// answer while `answer` is 0.
#pragma once

#include "CvxSetupApp.h"

#include <string>
#include <vector>

class CaptureBox : public CMsgBox {
public:
    int Show(LPCSTR pszText, UINT, int nUnattended, int) override
    {
        texts.push_back(pszText);
        return answer ? answer : nUnattended;
    }
    int answer = 0;
    std::vector<std::string> texts;
};
