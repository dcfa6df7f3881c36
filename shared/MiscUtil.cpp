// MISCUTIL_ string and folder helpers and the public-folder names.
#include "MiscUtil.h"

#include "ConfigNames.h"
#include "ConfigTrace.h"
#include "MapiInit.h"

#include <edkmdb.h>
#include <mapitags.h>
#include <mapix.h>

#include <cstring>
#include <mbstring.h>
#include <vector>

namespace {

// Finds the display names of the public store and its top folder, and provides text helpers for
// folder paths. The names are read from a MAPI session when one is given and then saved in the
// registry; without usable session names, the saved pair is used instead. The folder tests rest on
// the backslash helper, which ends both paths in a backslash before their beginnings are compared.
const char kModule[] = "MiscUtil";

// Bounded copy; false when the text does not fit (the output is then cut).
bool CopyOut(LPSTR out, LPCSTR in, size_t max) {
    // A null output counts as success, so callers can leave out the texts they do not want.
    if (!out) return true;
    size_t n = strlen(in);
    // max does not count the terminator, so the output buffer needs max + 1 bytes.
    bool fits = n <= max;
    if (!fits) n = max;
    memcpy(out, in, n);
    out[n] = 0;
    return fits;
}

// Root "A" and top "B" give the path "A\B". The buffers must hold 128, 128 and 256 bytes. CopyOut
// stands before "&& ok" so that later outputs are still filled after an earlier one was cut.
bool FillOutputs(LPCSTR root, LPCSTR top, LPSTR pszRoot, LPSTR pszTop, LPSTR pszPath) {
    CString path;
    path.Format("%s\\%s", root, top);
    bool ok = CopyOut(pszRoot, root, 127);
    ok = CopyOut(pszTop, top, 127) && ok;
    ok = CopyOut(pszPath, path, 255) && ok;
    return ok;
}

typedef void (*FreeBufferFn)(LPVOID);
FreeBufferFn MapiFreeBuffer() { return CvxMAPIFreeBuffer; }

// NamesFromStore compares these 16 bytes with each row's PR_MDB_PROVIDER value and takes the first
// match as the public store.
const BYTE kPublicStoreProvider[16] = {0x78, 0xb2, 0xfa, 0x70, 0xaf, 0xf7, 0x11, 0xcd,
                                       0x9b, 0xc8, 0x00, 0xaa, 0x00, 0x2f, 0xc4, 0x5a};
constexpr ULONG kTagDisplayName = PR_DISPLAY_NAME_A, kTagEntryId = PR_ENTRYID, kTagProvider = PR_MDB_PROVIDER,
                kTagTopFolder = PR_IPM_PUBLIC_FOLDERS_ENTRYID;

// One text property of a MAPI object.
bool ReadText(IMAPIProp* obj, FreeBufferFn freeBuf, CString& out) {
    SizedSPropTagArray(1, tags) = {1, {kTagDisplayName}};
    ULONG n = 0;
    LPSPropValue props = nullptr;
    HRESULT hr = obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &props);
    // MAPI can return a property array with a warning when a property is unavailable, marking that
    // entry with an error tag. Both the S_OK test and the tag test must pass before lpszA may be
    // read.
    bool ok = hr == S_OK && n == 1 && props && props[0].ulPropTag == kTagDisplayName;
    if (ok) out = props[0].Value.lpszA;
    if (props) freeBuf(props);
    return ok;
}

// The public store's display name and its top folder's, from the session.
bool NamesFromStore(IMAPISession* session, CString& root, CString& top) {
    FreeBufferFn freeBuf = MapiFreeBuffer();
    if (!freeBuf) return false;
    LPMAPITABLE table = nullptr;
    if (FAILED(session->GetMsgStoresTable(0, &table)) || !table) return false;
    // SetColumns fixes the order in each row: the entry id at index 0, the provider at index 1.
    SizedSPropTagArray(2, cols) = {2, {kTagEntryId, kTagProvider}};
    std::vector<BYTE> eid;
    bool found = false;
    if (SUCCEEDED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0))) {
        // Reads batches of up to 50 rows until a match, an empty batch, which marks the end of the
        // table, or a failure.
        for (;;) {
            LPSRowSet rows = nullptr;
            if (FAILED(table->QueryRows(50, 0, &rows)) || !rows) break;
            ULONG count = rows->cRows;
            for (ULONG i = 0; i < count && !found; ++i) {
                const SRow& r = rows->aRow[i];
                if (r.cValues < 2 || r.lpProps[0].ulPropTag != kTagEntryId || r.lpProps[1].ulPropTag != kTagProvider)
                    continue;
                const SBinary& prov = r.lpProps[1].Value.bin;
                if (prov.cb == 16 && memcmp(prov.lpb, kPublicStoreProvider, 16) == 0) {
                    // The entry id is copied because the row memory is freed below, before
                    // OpenMsgStore needs it.
                    eid.assign(r.lpProps[0].Value.bin.lpb, r.lpProps[0].Value.bin.lpb + r.lpProps[0].Value.bin.cb);
                    found = true;
                }
            }
            // Each row's property array is an allocation of its own and must be freed before the
            // row set that points to it. This loop covers the whole batch, even when the search
            // stopped early at a match.
            for (ULONG i = 0; i < count; ++i) freeBuf(rows->aRow[i].lpProps);
            freeBuf(rows);
            if (found || count == 0) break;
        }
    }
    table->Release();
    if (!found) return false;
    LPMDB store = nullptr;
    // MDB_NO_DIALOG keeps the provider from showing a logon dialog, which would block a caller
    // without a user.
    if (FAILED(session->OpenMsgStore(0, ULONG(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), nullptr,
                                     MDB_NO_DIALOG, &store)) ||
        !store)
        return false;
    bool ok = ReadText(store, freeBuf, root);
    if (ok) {
        SizedSPropTagArray(1, tags) = {1, {kTagTopFolder}};
        ULONG n = 0;
        LPSPropValue props = nullptr;
        ok = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &props) == S_OK && n == 1 && props &&
             props[0].ulPropTag == kTagTopFolder;
        if (ok) {
            ULONG type = 0;
            LPUNKNOWN unk = nullptr;
            // The entry id points into props, so props is freed only after this call. With no
            // interface id given, the provider returns the object's default interface, which for a
            // folder derives from IMAPIProp; ReadText relies on that.
            ok = SUCCEEDED(store->OpenEntry(props[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(props[0].Value.bin.lpb),
                                            nullptr, 0, &type, &unk)) &&
                 unk;
            if (ok) {
                ok = ReadText(reinterpret_cast<IMAPIProp*>(unk), freeBuf, top);
                unk->Release();
            }
        }
        if (props) freeBuf(props);
    }
    store->Release();
    return ok;
}

}  // namespace

// Creates the key when it is absent. The top name is written only after the root name succeeded,
// so FALSE can leave the first value changed.
BOOL miscutil_CachePFSetValues(LPCSTR pszRoot, LPCSTR pszTop) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    BOOL ok = RegSetValueExA(h, "Public Folders", 0, REG_SZ, reinterpret_cast<const BYTE*>(pszRoot),
                             DWORD(strlen(pszRoot) + 1)) == ERROR_SUCCESS &&
              RegSetValueExA(h, "All Public Folders", 0, REG_SZ, reinterpret_cast<const BYTE*>(pszTop),
                             DWORD(strlen(pszTop) + 1)) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

BOOL miscutil_CachePFGetValues(LPSTR pszRoot, LPSTR pszTop) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &h) != ERROR_SUCCESS) return FALSE;
    auto read = [&](LPCSTR name, LPSTR out) {
        char buf[128] = {};
        // One byte of the zeroed buffer is held back, so registry data stored without a terminator
        // still ends in a zero byte.
        DWORD cb = sizeof buf - 1, type = 0;
        if (RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS ||
            type != REG_SZ)
            return false;
        if (out) strcpy(out, buf);
        return true;
    };
    // The root is copied out before the top is read, so pszRoot may already be filled when the
    // result is FALSE.
    BOOL ok = read("Public Folders", pszRoot) && read("All Public Folders", pszTop);
    RegCloseKey(h);
    return ok;
}

extern "C" BOOL __cdecl MISCUTIL_GetExchangePublicFoldersText(IMAPISession* pSession, LPSTR pszRoot, LPSTR pszTop,
                                                              LPSTR pszPath) {
    CFGTRACE("MISCUTIL_GetExchangePublicFoldersText START");
    try {
        if (pSession) {
            CFGTRACE("MISCUTIL_GetExchangePublicFoldersText - Retrieving values from Exchange.");
            CString root, top;
            // Names of 128 bytes or more are passed over in favour of the registry copy. Within
            // the limit the path has at most 127 + 1 + 127 = 255 bytes, just what FillOutputs
            // allows, so nothing is cut.
            if (NamesFromStore(pSession, root, top) && root.GetLength() < 128 && top.GetLength() < 128) {
                BOOL ok = FillOutputs(root, top, pszRoot, pszTop, pszPath);
                // The result is ignored: a caller without write access to the key still gets the
                // names.
                miscutil_CachePFSetValues(root, top);
                if (ok) {
                    CFGTRACE("MISCUTIL_GetExchangePublicFoldersText END");
                    return TRUE;
                }
            }
        }
        // Local buffers are used because the caller's outputs may be null, while the path needs
        // both names.
        char root[128] = {}, top[128] = {};
        BOOL ok = miscutil_CachePFGetValues(root, top) && FillOutputs(root, top, pszRoot, pszTop, pszPath);
        CFGTRACE("MISCUTIL_GetExchangePublicFoldersText END");
        return ok;
    }
    CFG_CATCH_ALL(kModule, return FALSE)
}

// Edits the text in place, so adding needs one spare byte in the buffer. "C:\Data" becomes
// "C:\Data\", and a text already in the wanted form is left alone. Null or empty text gives null
// and no change.
extern "C" LPSTR __cdecl MISCUTIL_TrailingBackSlash(LPSTR pszText, BOOL bAdd) {
    CFGTRACE("MISCUTIL_TrailingBackSlash START");
    try {
        if (!pszText || !*pszText) return nullptr;
        // The last character, double-byte characters taken whole.
        unsigned char* p = reinterpret_cast<unsigned char*>(pszText);
        unsigned char* last = p;
        // Walks from the start because the second byte of a double-byte character can have the
        // value of a backslash; testing the final byte alone would mistake it for a separator.
        while (*p) {
            last = p;
            p = _mbsinc(p);
        }
        bool endsInSlash = *last == '\\' && p == last + 1;
        LPSTR end = reinterpret_cast<LPSTR>(p);
        if (bAdd && !endsInSlash) {
            end[0] = '\\';
            end[1] = 0;
            ++end;
        } else if (!bAdd && endsInSlash) {
            *last = 0;
        }
        CFGTRACE("MISCUTIL_TrailingBackSlash END");
        return end;
    }
    CFG_CATCH_ALL(kModule, return nullptr)
}

void __cdecl MISCUTIL_TrailingBackSlashCS(CString& str, BOOL bAdd) {
    CFGTRACE("MISCUTIL_TrailingBackSlashCS START");
    try {
        // Leaves room for the added backslash and the terminator, since the helper writes straight
        // into the string's buffer.
        LPSTR buf = str.GetBuffer(str.GetLength() + 2);
        MISCUTIL_TrailingBackSlash(buf, bAdd);
        // -1 makes the string measure its length again up to the terminator the helper left.
        str.ReleaseBuffer(-1);
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("MISCUTIL_TrailingBackSlashCS END");
}

// Compares text without regard to case and does not resolve paths, so both must be given in the
// same form. The added backslash stops false matches: "C:\Data2\" does not begin with "C:\Data\",
// while "C:\Data\Sub\" does. Null or empty input gives FALSE.
extern "C" BOOL __cdecl MISCUTIL_IsFolderChildOfEx(LPCSTR pszFolder, LPCSTR pszParent, BOOL bEqualAllowed) {
    CFGTRACE("MISCUTIL_IsFolderChildOfEx START");
    try {
        if (!pszFolder || !*pszFolder || !pszParent || !*pszParent) return FALSE;
        // Copies are needed because the helper edits in place; the 2 extra bytes hold the
        // backslash and the terminator.
        std::vector<char> folder(strlen(pszFolder) + 2), parent(strlen(pszParent) + 2);
        strcpy(folder.data(), pszFolder);
        strcpy(parent.data(), pszParent);
        MISCUTIL_TrailingBackSlash(folder.data(), TRUE);
        MISCUTIL_TrailingBackSlash(parent.data(), TRUE);
        size_t nf = strlen(folder.data()), np = strlen(parent.data());
        // Equal lengths can only mean the same folder, so they pass only with bEqualAllowed.
        // "c:\data" and "C:\Data\" both come to 8 bytes here and count as equal.
        BOOL result = (nf > np || (bEqualAllowed && nf == np)) &&
                      _mbsnbicmp(reinterpret_cast<const unsigned char*>(folder.data()),
                                 reinterpret_cast<const unsigned char*>(parent.data()), np) == 0;
        CFGTRACE("MISCUTIL_IsFolderChildOfEx END");
        return result;
    }
    CFG_CATCH_ALL(kModule, return FALSE)
}

// The strict form: a folder is not a child of itself.
extern "C" BOOL __cdecl MISCUTIL_IsFolderChildOf(LPCSTR pszFolder, LPCSTR pszParent) {
    CFGTRACE("MISCUTIL_IsFolderChildOf START");
    BOOL r = MISCUTIL_IsFolderChildOfEx(pszFolder, pszParent, FALSE);
    CFGTRACE("MISCUTIL_IsFolderChildOf END");
    return r;
}

// Also TRUE for the same folder, even when case or a trailing backslash differs.
extern "C" BOOL __cdecl MISCUTIL_IsFolderEqualOrChildOf(LPCSTR pszFolder, LPCSTR pszParent) {
    CFGTRACE("MISCUTIL_IsFolderEqualOrChildOf START");
    BOOL r = MISCUTIL_IsFolderChildOfEx(pszFolder, pszParent, TRUE);
    CFGTRACE("MISCUTIL_IsFolderEqualOrChildOf END");
    return r;
}

// Cuts at a whole character at or below ulMax bytes. A double-byte character
// that would be cut in two is left out, so the output never exceeds ulMax.
extern "C" ULONG __cdecl MISCUTIL_CropStringToLength(LPSTR pszOut, LPCSTR pszIn, ULONG ulMax) {
    try {
        if (!pszOut) return 0;
        if (!pszIn) {
            *pszOut = 0;
            return 0;
        }
        size_t n = strlen(pszIn);
        // n + 1 takes the terminator along, so pszOut needs ulMax + 1 bytes when the text just
        // fits.
        if (n <= ulMax) {
            memcpy(pszOut, pszIn, n + 1);
            return ULONG(n);
        }
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pszIn);
        size_t len = 0;
        while (len < n) {
            size_t step = reinterpret_cast<const unsigned char*>(_mbsinc(p + len)) - (p + len);
            // For a single-byte character followed by a double-byte one and ulMax 2, len becomes
            // 1, then 1 + 2 = 3 exceeds 2, so one byte is kept and 1 is returned.
            if (len + step > ulMax) break;
            len += step;
        }
        memcpy(pszOut, pszIn, len);
        pszOut[len] = 0;
        return ULONG(len);
    }
    CFG_CATCH_ALL(kModule, if (pszOut) * pszOut = 0; return 0)
}
