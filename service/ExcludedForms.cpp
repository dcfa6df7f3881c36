// The excluded forms: the file names of the organisation's form attachments
// under the product key's "Excluded Forms" ("File0", "File1", ...). The
// registry side is here; the walk of the public store's "EFORMS Registry"
// needs the development kit's store routines, which the stand-in server does
// not offer yet, so no name is found and the key keeps its earlier list.
#include "Mirlo32.h"

#include "ProductKey.h"

// Writes the names as "File%d" from 0 and deletes the higher numbers an
// earlier, longer list left; nothing is touched for an empty list.
void WriteExcludedForms(const CStringList& names)
{
    if (names.IsEmpty()) return;
    ServiceTrace("<CMirlo32App::GetInstalledForms>Writing Keys");
    CString key;
    key.Format("%s\\Excluded Forms", CVX_PRODUCT_KEY);
    HKEY h = nullptr;
    DWORD disp = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h, &disp) !=
        ERROR_SUCCESS)
        return;
    ServiceTrace("<CMirlo32App::GetInstalledForms>Key Created");
    int n = 0;
    for (POSITION pos = names.GetHeadPosition(); pos; ++n) {
        const CString& s = names.GetNext(pos);
        CString value;
        value.Format("File%d", n);
        RegSetValueExA(h, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(LPCSTR(s)), s.GetLength() + 1);
    }
    for (;; ++n) {
        CString value;
        value.Format("File%d", n);
        if (RegDeleteValueA(h, value) != ERROR_SUCCESS) break;
    }
    RegCloseKey(h);
}

void CMirlo32App::GetInstalledForms()
{
    try {
        ServiceTrace("<CMirlo32App::GetInstalledForms>START");
        CStringList names;
        if (!m_pSession) {
            ServiceTrace("<CMirlo32App::GetInstalledForms>Open PrivStore failed");
            return;
        }
        // The public store's form libraries are not reachable through the
        // stand-in's MAPI yet; see the file comment.
        ServiceTrace("<CMirlo32App::GetInstalledForms>Open PrivStore failed");
        WriteExcludedForms(names);
    } catch (...) {
        ServiceTrace("%s", LPCSTR(CVX_EXCEPTION_REPORT("Unknown")));
    }
}
