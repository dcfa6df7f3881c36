// The upgrade converter framework (see Conversion.h): the registry of the
// re-creatable converter classes, the re-creation from the set-up archive,
// the archive form of the update settings, and the converters' common
// operations. A block read from an archive always ends in a zero, and a
// scrambled block must be a whole codec block, or it is carried as empty.
#include "Conversion.h"

#include "ConfigRecords.h"
#include "CredentialKey.h"
#include "CyclicXorCodec.h"
#include "DebugOut.h"
#include "SetupServer.h"

#include <cstring>

namespace {

struct RegistryEntry {
    LPCSTR name;
    ConversionObject* prototype;
    RegistryEntry* next;
};

RegistryEntry*& Head()
{
    static RegistryEntry* head = nullptr;
    return head;
}

// A fixed block of cbArchived bytes holding a text; the member holds cbMember.
void SerializeBlock(CArchive& ar, char* psz, UINT cbMember, UINT cbArchived)
{
    char buf[260] = {};
    if (ar.IsStoring()) {
        // The text and zeros after it: what the member holds past its end
        // is not the setting's and stays out of the file.
        memcpy(buf, psz, strnlen(psz, cbArchived < cbMember ? cbArchived : cbMember));
        ar.Write(buf, cbArchived);
        return;
    }
    if (ar.Read(buf, cbArchived) != cbArchived) AfxThrowArchiveException(CArchiveException::endOfFile);
    UINT n = cbArchived < cbMember ? cbArchived : cbMember - 1;
    memcpy(psz, buf, n);
    psz[n] = 0;
}

void SerializeText(CArchive& ar, char* psz, UINT cb) { SerializeBlock(ar, psz, cb, cb); }

// A scrambled block in its stored form: a count byte and that many bytes.
void SerializeScrambled(CArchive& ar, BYTE* pBlock)
{
    BYTE buf[CUpdateSettings::kBlockBytes] = {};
    if (ar.IsStoring()) {
        memcpy(buf, pBlock, pBlock[0] + 1u);
        ar.Write(buf, sizeof buf);
        return;
    }
    if (ar.Read(buf, sizeof buf) != sizeof buf) AfxThrowArchiveException(CArchiveException::endOfFile);
    memset(pBlock, 0, sizeof buf);
    if (buf[0] <= CCyclicXorCodec::kMaxText) memcpy(pBlock, buf, buf[0] + 1u);
    else CDebugOut::Trace("ConversionObject::SerializeCUpdateInfo a scrambled block is damaged; carried as empty");
}

// A secret of the earlier version's record, plain in 255 bytes, taken into
// its stored form (Base64 text into pszBase64, or the codec's block into
// pBlock) and the plain copy wiped. A text the codec refuses is carried empty.
void SerializePlainSecret(CArchive& ar, char* pszBase64, BYTE* pBlock)
{
    char plain[256] = {};
    SerializeBlock(ar, plain, sizeof plain, 255);
    CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    if (pszBase64) {
        pszBase64[0] = 0;
        if (plain[0] && !codec.EncodeBase64(plain, pszBase64, 255)) pszBase64[0] = 0;
    } else {
        memset(pBlock, 0, CUpdateSettings::kBlockBytes);
        if (plain[0] && !codec.Encode(plain, pBlock, CUpdateSettings::kBlockBytes)) pBlock[0] = 0;
    }
    if (plain[0] && (pszBase64 ? !pszBase64[0] : !pBlock[0]))
        CDebugOut::Trace("ConversionObject::SerializeCUpdateInfo a secret too long for the codec; carried as empty");
    SecureZeroMemory(plain, sizeof plain);
}

void SerializeNumber(CArchive& ar, DWORD& dw)
{
    if (ar.IsStoring()) ar << dw;
    else ar >> dw;
}

}  // namespace

ConversionObject::ConversionObject(Server* pServer) : m_pServer(pServer) {}

ConversionObject::ConversionObject(LPCSTR pszClassName) : m_pServer(nullptr)
{
    Head() = new RegistryEntry{pszClassName, this, Head()};
}

void ConversionObject::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        CString strName = ClassName();
        ar << strName;
    }
}

ConversionObject* ConversionObject::CreateObject(CArchive& Source, Server* pServer)
{
    CDebugOut::Trace("ConversionObject::CreateObject(CArchive & Source, Server * pServer ) Start");
    if (!Source.IsLoading()) return nullptr;
    CString strName;
    Source >> strName;
    for (RegistryEntry* e = Head(); e; e = e->next) {
        if (strName != e->name) continue;
        CDebugOut::Trace("Creating object");
        ConversionObject* p = e->prototype->CreateForLoad(pServer);
        if (!p) continue;
        CDebugOut::Trace("Loading through serialize");
        try {
            p->Serialize(Source);
        } catch (CArchiveException*) {
            CDebugOut::Trace("Exception caught");
            delete p;
            throw;  // the Server's load fails with it
        }
        return p;
    }
    return nullptr;
}

void ConversionObject::SerializeCUpdateInfo(CArchive& ar, CUpdateSettings& s, int nSchema)
{
    // The earlier version's record (schemas 3 and 4) holds the three secrets
    // plain and lacks the proxy and the login; ours holds them stored.
    const bool bPlain = ar.IsLoading() && nSchema < kArchiveSchema;
    CDebugOut::Trace("ConversionObject::SerializeCUpdateInfo <START>");
    s.m_ServerList.Serialize(ar);
    if (bPlain) SerializePlainSecret(ar, s.m_szAuthentication, nullptr);
    else SerializeText(ar, s.m_szAuthentication, 255);
    SerializeNumber(ar, s.m_dwAtSystemStartup);
    SerializeNumber(ar, s.m_dwRandomize);
    SerializeNumber(ar, s.m_dwDays);
    SerializeText(ar, s.m_szReservedA, 255);
    SerializeNumber(ar, s.m_dwFtpPort);
    SerializeBlock(ar, s.m_szFtpProxy, 256, 255);
    SerializeNumber(ar, s.m_dwHttpPort);
    SerializeText(ar, s.m_szReservedB, 255);
    SerializeText(ar, s.m_szReservedC, 255);
    SerializeNumber(ar, s.m_dwReservedA);
    SerializeNumber(ar, s.m_dwReservedB);
    SerializeText(ar, s.m_szReservedD, 255);
    SerializeText(ar, s.m_szReservedE, 255);
    SerializeText(ar, s.m_szReservedF, 260);
    SerializeNumber(ar, s.m_dwSchedType);
    SerializeText(ar, s.m_szScriptLoc, 255);
    SerializeText(ar, s.m_szDBServer, 255);
    SerializeNumber(ar, s.m_dwSilent);
    SerializeText(ar, s.m_szSource, 4);
    SerializeText(ar, s.m_szSourceDir, 255);
    SerializeNumber(ar, s.m_dwReservedC);
    SerializeBlock(ar, s.m_szReservedG, 256, 255);
    SerializeText(ar, s.m_szReservedH, 255);
    SerializeNumber(ar, s.m_dwHours);
    if (bPlain) {
        SerializePlainSecret(ar, nullptr, s.m_Rdb);
        SerializePlainSecret(ar, nullptr, s.m_Rda);
    } else {
        SerializeScrambled(ar, s.m_Rdb);
        SerializeScrambled(ar, s.m_Rda);
    }
    SerializeText(ar, s.m_szUnitType, 4);
    SerializeNumber(ar, s.m_dwUseProxy);
    if (ar.IsLoading() && nSchema < kArchiveSchema) {
        // Not in the record: left out of the write, so the live values stay.
        s.m_bProxyLoginRead = FALSE;
    } else {
        DWORD dwRead = s.m_bProxyLoginRead ? 1 : 0;
        SerializeNumber(ar, dwRead);
        s.m_bProxyLoginRead = dwRead != 0;
        SerializeText(ar, s.m_szHttpProxy, 255);
        SerializeText(ar, s.m_szAsf, 255);
        SerializeText(ar, s.m_szBsf, 255);
    }
    CDebugOut::Trace("ConversionObject::SerializeCUpdateInfo <END>");
}

HRESULT ConversionWithSettings::DoUpgrade()
{
    m_UpdateSettings.Read(SourceKey());  // an old installation without the key keeps the defaults
    return S_OK;
}

BOOL ConversionWithSettings::SaveExtraInformation()
{
    CDebugOut::Trace("SaveExtraInformation <START>");
    BOOL bSaved = m_UpdateSettings.Write(kCurrentUpdateKey);
    // The carried scans' run state, in the current form under their names.
    for (POSITION pos = m_pServer && WritesRunState() ? m_pServer->ExtraSchedList.GetHeadPosition() : nullptr; pos;) {
        auto* ev = dynamic_cast<CEventObject*>(m_pServer->ExtraSchedList.GetNext(pos));
        if (!ev || ev->m_strName.IsEmpty()) continue;
        if (const LONG r = ev->SetLastRunTime(ev->m_tLastRun); r != ERROR_SUCCESS) {
            CString s;
            s.Format("SaveExtraInformation: the run state of %s not written: %ld", ev->m_strName.GetString(),
                     static_cast<long>(r));
            CDebugOut::Trace(s);
            bSaved = FALSE;
        }
    }
    CDebugOut::Trace("SaveExtraInformation <END>");
    return bSaved;
}

void ConversionWithSettings::Serialize(CArchive& ar)
{
    ConversionObject::Serialize(ar);
    SerializeCUpdateInfo(ar, m_UpdateSettings, m_pServer ? m_pServer->m_nArchiveSchema : kArchiveSchema);
}

BOOL ConversionCvx5X::IsChosen() { return m_pServer->m_nCvx50XUpgradeChoice == IDYES; }
BOOL ConversionCvx45X::IsChosen() { return m_pServer->m_nCvx45XUpgradeChoice == IDYES; }
BOOL ConversionCvx40X::IsChosen() { return m_pServer->m_nCvx40XUpgradeChoice == IDYES; }
BOOL ConversionTarsk::IsChosen() { return m_pServer->m_nTarskUpgradeChoice == IDYES; }
BOOL ConversionTorvane::IsChosen() { return m_pServer->m_nTorvaneUpgradeChoice == IDYES; }

ConversionObject* ConversionCvx5X::CreateForLoad(Server* p) { return new (std::nothrow) ConversionCvx5X(p); }
ConversionObject* ConversionCvx45X::CreateForLoad(Server* p) { return new (std::nothrow) ConversionCvx45X(p); }
ConversionObject* ConversionCvx40X::CreateForLoad(Server* p) { return new (std::nothrow) ConversionCvx40X(p); }

namespace {
// The prototypes, registered when the library is loaded.
ConversionCvx5X g_Cvx5XPrototype("ConversionCvx5X");
ConversionCvx45X g_Cvx45XPrototype("ConversionCvx45X");
ConversionCvx40X g_Cvx40XPrototype("ConversionCvx40X");
}  // namespace

void Server::RemoveOldAdministration()
{
    // Without a converter a temporary 4.5 one removes what 4.5 may have left.
    ConversionCvx45X temporary(this);
    ConversionObject* p = m_pConverter ? m_pConverter : &temporary;
    const struct {
        HRESULT (ConversionObject::*op)();
        LPCSTR name;
    } steps[] = {{&ConversionObject::RemoveAdministration, "RemoveAdministration"},
                 {&ConversionObject::RemoveFilesFromServer, "RemoveFilesFromServer"},
                 {&ConversionObject::AdjustMailboxAgent, "AdjustMailboxAgent"}};
    for (const auto& step : steps) {
        HRESULT hr = (p->*step.op)();
        if (FAILED(hr)) {
            CString s;
            s.Format("<Server::Install> %s failed <0x%08lX>", step.name, static_cast<unsigned long>(hr));
            CDebugOut::Trace(s);
        }
    }
}

HRESULT Server::DoUpgrades()
{
    try {
        delete m_pConverter;
        m_pConverter = nullptr;
        ConversionObject* candidates[] = {new ConversionCvx5X(this), new ConversionCvx45X(this),
                                          new ConversionCvx40X(this), new ConversionTarsk(this),
                                          new ConversionTorvane(this)};
        for (ConversionObject*& p : candidates) {
            if (!m_pConverter && p->IsChosen()) m_pConverter = p;
            else delete p;
        }
        if (!m_pConverter) return S_OK;
        HRESULT hr = m_pConverter->DoUpgrade();
        CString s;
        s.Format("<Server::DoUpgrades> DoUpgrade returned = 0x%08lX", hr);
        CDebugOut::Trace(s);
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}
