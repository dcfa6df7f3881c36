// The kit's store, folder and profile routines over small in-memory MAPI
// objects (a session with two stores, a folder tree, a profile table):
// the stores by provider, the default store, folders by path and by the
// well-known "@PR_..." names, and the failures.
#include "Edk.h"
#include "MemTable.h"
#include "PropBag.h"

#include "edkmdb.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using mapicom::Ref;

// Checks the kit's store, folder and profile lookups without a MAPI subsystem, by handing them
// small COM fakes. A session lists stores and opens them, a store owns a folder tree, and a
// registry shared by that tree turns entry IDs back into folders. Tests recognise a result by the
// small number inside its entry ID. This macro is the body given to the interface methods, so a
// fake overrides just what a lookup needs and a call to anything else fails with
// MAPI_E_NO_SUPPORT.
#define STUB override { return MAPI_E_NO_SUPPORT; }

struct FolderStub : mapiprop::MapiProp<IMAPIFolder> {
    MAPI_IMAPICONTAINER_METHODS(STUB)
    MAPI_IMAPIFOLDER_METHODS(STUB)
};
struct StoreStub : mapiprop::MapiProp<IMsgStore> {
    MAPI_IMSGSTORE_METHODS(STUB)
};
struct SessionStub : mapicom::ComObject<IMAPISession> {
    MAPI_IMAPISESSION_METHODS(STUB)
protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMAPISession); }
};
struct ProfAdminStub : mapicom::ComObject<IProfAdmin> {
    MAPI_IPROFADMIN_METHODS(STUB)
protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IProfAdmin); }
};

// Six bytes that differ only in the last, so Id(4) names folder 4 and nothing else. The numbers
// must stay distinct within one registry.
std::vector<uint8_t> Id(uint8_t n) { return {0, 0, 0, 0, 0xEE, n}; }

// The columns are taken from the first row, so the rows must carry the same tags in the same
// order. With no rows there is nothing to take them from and the table gets no columns.
HRESULT Table(const std::vector<std::vector<SPropValue>>& rows, LPMAPITABLE* out) {
    std::vector<mapimem::PropArray> r;
    for (const auto& row : rows) r.emplace_back(ULONG(row.size()), row.data());
    std::vector<ULONG> cols;
    if (!rows.empty())
        for (const auto& v : rows[0]) cols.push_back(v.ulPropTag);
    return mapitable::MemTable::Create(r, cols, out);
}

// Declared ahead because the registry type names Folder and Folder holds a reference to the
// registry. The registry's pointers own nothing: the folder tree keeps its folders alive.
class Folder;
using Registry = std::map<std::vector<uint8_t>, Folder*>;

// One node of the tree. It must not be used for lookups after the store holding its registry is
// gone.
class Folder : public FolderStub {
public:
    Folder(Registry& reg, const char* name, uint8_t n) : m_reg(reg), m_name(name), m_id(Id(n)) {
        // Registers itself on construction, so a folder can be opened as soon as it is added. A
        // second folder with the same number would replace the first here.
        reg[m_id] = this;
        m_props.SetString(PR_DISPLAY_NAME_A, name);
        m_props.SetBinary(PR_ENTRYID, m_id.data(), ULONG(m_id.size()));
    }
    // The parent keeps the reference and the caller gets a plain pointer, which allows chains such
    // as Add("Team", 3)->Add("Reports", 4). The pointer is good as long as the parent lives.
    Folder* Add(const char* name, uint8_t n) {
        m_children.emplace_back(new Folder(m_reg, name, n));
        return m_children.back().Get();
    }
    // Lists direct children only, so a lookup has to descend one level per path part.
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE* out) override {
        std::vector<std::vector<SPropValue>> rows;
        for (const auto& c : m_children)
            rows.push_back({mapimem::StringValue(PR_DISPLAY_NAME_A, c->m_name.c_str()),
                            mapimem::BinaryValue(PR_ENTRYID, c->m_id.data(), ULONG(c->m_id.size()))});
        // A leaf still has to offer the name and ID columns, which Table cannot derive from zero
        // rows.
        if (rows.empty()) return mapitable::MemTable::Create({}, {PR_DISPLAY_NAME_A, PR_ENTRYID}, out);
        return Table(rows, out);
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override;

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIProp, &IID_IMAPIFolder}); }

private:
    Registry& m_reg;
    std::string m_name;
    std::vector<uint8_t> m_id;
    std::vector<Ref<Folder>> m_children;
};

// Shared by store and folders, so an ID opens from either, at whatever depth the folder lies. An
// unknown ID leaves both outputs untouched.
HRESULT OpenIn(Registry& reg, ULONG cb, LPENTRYID id, ULONG* type, LPUNKNOWN* out) {
    auto it = reg.find(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(id), reinterpret_cast<uint8_t*>(id) + cb));
    if (it == reg.end()) return MAPI_E_NOT_FOUND;
    // The caller receives its own reference; the one in the tree stays with the parent.
    it->second->AddRef();
    *out = static_cast<IMAPIFolder*>(it->second);
    *type = MAPI_FOLDER;
    return S_OK;
}

STDMETHODIMP Folder::OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) {
    return OpenIn(m_reg, cb, id, type, out);
}

// A public store: root, IPM_SUBTREE (the public folders) with "Team\Reports",
// NON_IPM_SUBTREE with "EFORMS REGISTRY".
class Store : public StoreStub {
public:
    // m_reg is declared before m_root because the root registers itself while it is being built.
    Store() : m_root(new Folder(m_reg, "", 1)) {
        Folder* ipm = m_root->Add("IPM_SUBTREE", 2);
        ipm->Add("Team", 3)->Add("Reports", 4);
        Folder* non = m_root->Add("NON_IPM_SUBTREE", 5);
        non->Add("EFORMS REGISTRY", 6);
        // Well-known folders are published as store properties holding the same IDs the tree uses:
        // 2, 5 and 6.
        auto set = [&](ULONG tag, uint8_t n) { auto id = Id(n); m_props.SetBinary(tag, id.data(), ULONG(id.size())); };
        set(PR_IPM_PUBLIC_FOLDERS_ENTRYID, 2);
        set(PR_NON_IPM_SUBTREE_ENTRYID, 5);
        set(PR_EFORMS_REGISTRY_ENTRYID, 6);
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override {
        // An empty entry ID means the root folder, as in MAPI. A folder's OpenEntry has no such
        // case and would answer MAPI_E_NOT_FOUND.
        if (cb == 0) {
            *type = MAPI_FOLDER;
            m_root->AddRef();
            *out = static_cast<IMAPIFolder*>(m_root.Get());
            return S_OK;
        }
        return OpenIn(m_reg, cb, id, type, out);
    }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIProp, &IID_IMsgStore}); }

private:
    Registry m_reg;
    Ref<Folder> m_root;
};

// Offers the private store as ID 100, marked as default, and on request the public one as ID 101.
// It records what was opened so that tests can check the choice.
class Session : public SessionStub {
public:
    explicit Session(bool withPublic) : m_withPublic(withPublic) {}
    STDMETHODIMP GetMsgStoresTable(ULONG, LPMAPITABLE* out) override {
        auto row = [](uint8_t n, const char* provider, bool def) {
            // The property values point at the ID bytes, so these must outlive the lambda. When
            // the outer vector grows, the inner ones are moved and their bytes stay where they
            // are.
            static std::vector<std::vector<uint8_t>> ids;
            ids.push_back(Id(n));
            return std::vector<SPropValue>{
                mapimem::BinaryValue(PR_ENTRYID, ids.back().data(), ULONG(ids.back().size())),
                mapimem::BinaryValue(PR_MDB_PROVIDER, provider, 16), mapimem::BoolValue(PR_DEFAULT_STORE, def)};
        };
        std::vector<std::vector<SPropValue>> rows = {row(100, pbExchangeProviderPrimaryUserGuid, true)};
        if (m_withPublic) rows.push_back(row(101, pbExchangeProviderPublicGuid, false));
        return Table(rows, out);
    }
    // Every ID opens the same kind of store, so the recorded ID is what shows which row the caller
    // picked.
    STDMETHODIMP OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID id, LPCIID, ULONG flags, LPMDB* out) override {
        opened.push_back(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(id), reinterpret_cast<uint8_t*>(id) + cb));
        lastFlags = flags;
        *out = new Store();
        return S_OK;
    }
    std::vector<std::vector<uint8_t>> opened;
    // Holds the flags of the latest open only.
    ULONG lastFlags = 0;

private:
    bool m_withPublic;
};

class ProfAdmin : public ProfAdminStub {
public:
    STDMETHODIMP GetProfileTable(ULONG, LPMAPITABLE* out) override {
        return Table({{mapimem::StringValue(PR_DISPLAY_NAME_A, "Outlook")},
                      {mapimem::StringValue(PR_DISPLAY_NAME_A, "ZYT Agent 42")}},
                     out);
    }
};

std::vector<uint8_t> Bytes(ULONG cb, LPENTRYID id) {
    return {reinterpret_cast<uint8_t*>(id), reinterpret_cast<uint8_t*>(id) + cb};
}

// Both opens must select the row by provider, and the default lookup must go by PR_DEFAULT_STORE,
// which is set on row 100.
TEST(EdkStores, OpenedByProviderAndDefault) {
    Ref<Session> s(new Session(true));
    Ref<IMsgStore> store;
    ASSERT_EQ(S_OK, HrOpenExchangePrivateStore(s.Get(), store.Out()));
    ASSERT_EQ(S_OK, HrOpenExchangePublicStore(s.Get(), store.Out()));
    ASSERT_EQ(2u, s->opened.size());
    EXPECT_EQ(Id(100), s->opened[0]);
    EXPECT_EQ(Id(101), s->opened[1]);
    EXPECT_TRUE(s->lastFlags & MDB_WRITE);
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, HrMAPIFindDefaultMsgStore(s.Get(), &cb, &id));
    EXPECT_EQ(Id(100), Bytes(cb, id));
    MAPIFreeBuffer(id);

    Ref<Session> privateOnly(new Session(false));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrOpenExchangePublicStore(privateOnly.Get(), store.Out()));
    // The variable held the public store from the earlier open, so this also shows that a failed
    // open leaves no old pointer behind.
    EXPECT_FALSE(store);
}

// A leading separator and letter case make no difference, and an empty path gives the starting
// folder itself. "Reports" alone fails because it lies one level further down, under "Team".
TEST(EdkFolders, FoundByPathAndWellKnownNames) {
    Ref<Store> store(new Store());
    Ref<IMAPIFolder> pub;
    ASSERT_EQ(S_OK, HrOpenExchangePublicFolders(store.Get(), pub.Out()));
    struct Case {
        const char* path;
        HRESULT hr;
        uint8_t id;
    } below[] = {
        {"Team\\Reports", S_OK, 4}, {"\\team\\REPORTS", S_OK, 4}, {"Team", S_OK, 3}, {"", S_OK, 2},
        {"Team\\Missing", MAPI_E_NOT_FOUND, 0}, {"Reports", MAPI_E_NOT_FOUND, 0},
    };
    // cb and id are references because the lookup that fills them stands in the same argument
    // list. Copies could be taken before the lookup ran and would then hold 0 and null.
    auto check = [](const Case& c, HRESULT got, const ULONG& cb, const LPENTRYID& id) {
        SCOPED_TRACE(c.path);
        // A failed assertion leaves only this lambda, so the loop still frees the ID and goes on
        // to the next case.
        ASSERT_EQ(c.hr, got);
        if (c.hr == S_OK) {
            EXPECT_EQ(Id(c.id), Bytes(cb, id));
        }
    };
    for (const auto& c : below) {
        ULONG cb = 0;
        // Reset for each case, so a failed lookup cannot lead to freeing the previous ID twice.
        LPENTRYID id = nullptr;
        check(c, HrMAPIFindSubFolderEx(pub.Get(), '\\', c.path, &cb, &id), cb, id);
        MAPIFreeBuffer(id);
    }
    // These paths start at the store. An "@" name is resolved through a store property and may be
    // followed by further parts: the second case gets ID 2 from the property, then finds "Team"
    // below it as ID 3.
    Case fromRoot[] = {
        {"@PR_IPM_PUBLIC_FOLDERS_ENTRYID", S_OK, 2},
        {"@pr_ipm_public_folders_entryid\\Team", S_OK, 3},
        {"NON_IPM_SUBTREE\\EFORMS REGISTRY", S_OK, 6},
        {"@PR_EFORMS_REGISTRY_ENTRYID", S_OK, 6},
        {"@PR_NO_SUCH_ENTRYID", MAPI_E_NOT_FOUND, 0},
        {"@PR_IPM_FAVORITES_ENTRYID", MAPI_E_NOT_FOUND, 0},  // this store has none
    };
    for (const auto& c : fromRoot) {
        ULONG cb = 0;
        LPENTRYID id = nullptr;
        check(c, HrMAPIFindFolderEx(store.Get(), '\\', c.path, &cb, &id), cb, id);
        MAPIFreeBuffer(id);
    }
}

TEST(EdkProfiles, ExistsWithoutCase) {
    Ref<ProfAdmin> admin(new ProfAdmin());
    EXPECT_EQ(S_OK, HrMAPIProfileExists(admin.Get(), "zyt agent 42"));
    // One character short of an existing profile name, so a prefix match would wrongly succeed.
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrMAPIProfileExists(admin.Get(), "ZYT Agent 4"));
}

}  // namespace
