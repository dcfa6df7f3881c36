// The Exchange store provider's extensions that callers of our mapi32 use:
// the well-known folder properties of the private and public stores, the
// provider uids of the stores table, and IExchangeManageStore (method order
// as the store provider defines it).
#pragma once
#include <windows.h>
#include <mapidefs.h>

// Store provider uids (PR_MDB_PROVIDER of the message-stores table).
#define pbExchangeProviderPrimaryUserGuid "\x54\x94\xA1\xC0\x29\x7F\x10\x1B\xA5\x87\x08\x00\x2B\x2A\x25\x17"
#define pbExchangeProviderDelegateGuid "\x9e\xb4\x77\x00\x74\xe4\x11\xce\x8c\x5e\x00\xaa\x00\x42\x54\xe2"
#define pbExchangeProviderPublicGuid "\x78\xb2\xfa\x70\xaf\xf7\x11\xcd\x9b\xc8\x00\xaa\x00\x2f\xc4\x5a"

// Public store folders.
#define PR_NON_IPM_SUBTREE_ENTRYID PROP_TAG(PT_BINARY, 0x6620)
#define PR_EFORMS_REGISTRY_ENTRYID PROP_TAG(PT_BINARY, 0x6621)
#define PR_SPLUS_FREE_BUSY_ENTRYID PROP_TAG(PT_BINARY, 0x6622)
#define PR_OFFLINE_ADDRBOOK_ENTRYID PROP_TAG(PT_BINARY, 0x6623)
#define PR_EFORMS_FOR_LOCALE_ENTRYID PROP_TAG(PT_BINARY, 0x6624)
#define PR_IPM_FAVORITES_ENTRYID PROP_TAG(PT_BINARY, 0x6630)
#define PR_IPM_PUBLIC_FOLDERS_ENTRYID PROP_TAG(PT_BINARY, 0x6631)

// The Exchange message service's profile section: the home server, the
// mailbox's distinguished name, the names a logon resolves them from.
#define PR_PROFILE_HOME_SERVER PROP_TAG(PT_STRING8, 0x6602)
#define PR_PROFILE_USER PROP_TAG(PT_STRING8, 0x6603)
#define PR_PROFILE_UNRESOLVED_NAME PROP_TAG(PT_STRING8, 0x6607)
#define PR_PROFILE_UNRESOLVED_SERVER PROP_TAG(PT_STRING8, 0x6608)
#define PR_PROFILE_MAILBOX PROP_TAG(PT_STRING8, 0x660B)
#define PR_PROFILE_SERVER PROP_TAG(PT_STRING8, 0x660C)
#define PR_PROFILE_SERVER_DN PROP_TAG(PT_STRING8, 0x660D)

// The locale of a forms library folder.
#define PR_EFORMS_LOCALE_ID PROP_TAG(PT_LONG, 0x3FE9)

// A folder's path below its top-level subtree ("\Europe\Sales"), in hierarchy tables and on folders.
#define PR_FOLDER_PATHNAME PROP_TAG(PT_TSTRING, 0x66B5)

// Flags of IExchangeManageStore::CreateStoreEntryID and OpenMsgStore.
#define OPENSTORE_USE_ADMIN_PRIVILEGE ((ULONG)0x00000001)
#define OPENSTORE_PUBLIC ((ULONG)0x00000002)
#define OPENSTORE_HOME_LOGON ((ULONG)0x00000004)
#define OPENSTORE_TAKE_OWNERSHIP ((ULONG)0x00000008)
#define OPENSTORE_OVERRIDE_HOME_MDB ((ULONG)0x00000010)

// {559D10B0-A772-11CD-9BC8-00AA002FC45A}
DEFINE_GUID(IID_IExchangeManageStore, 0x559d10b0, 0xa772, 0x11cd, 0x9b, 0xc8, 0x00, 0xaa, 0x00, 0x2f, 0xc4, 0x5a);

#undef INTERFACE
#define INTERFACE IExchangeManageStore
DECLARE_INTERFACE_(IExchangeManageStore, IUnknown)
{
    BEGIN_INTERFACE
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID* ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(CreateStoreEntryID)(THIS_ LPSTR lpszMsgStoreDN, LPSTR lpszMailboxDN, ULONG ulFlags,
                                  ULONG* lpcbEntryID, LPENTRYID* lppEntryID) PURE;
    STDMETHOD(EntryIDFromSourceKey)(THIS_ ULONG cFolderKeySize, BYTE* lpFolderSourceKey, ULONG cMessageKeySize,
                                    BYTE* lpMessageSourceKey, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) PURE;
    STDMETHOD(GetRights)(THIS_ ULONG cbUserEntryID, LPENTRYID lpUserEntryID, ULONG cbEntryID, LPENTRYID lpEntryID,
                         ULONG* lpulRights) PURE;
    STDMETHOD(GetMailboxTable)(THIS_ LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) PURE;
    STDMETHOD(GetPublicFolderTable)(THIS_ LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) PURE;
};
#undef INTERFACE
typedef IExchangeManageStore* LPEXCHANGEMANAGESTORE;

// Folder permissions: PR_ACL_TABLE opened as IExchangeModifyTable.
#define PR_ACL_TABLE PROP_TAG(PT_OBJECT, 0x3FE0)
#define PR_MEMBER_ID PROP_TAG(PT_I8, 0x6671)
#define PR_MEMBER_NAME PROP_TAG(PT_TSTRING, 0x6672)
#define PR_MEMBER_ENTRYID PR_ENTRYID
#define PR_MEMBER_RIGHTS PROP_TAG(PT_LONG, 0x6673)

#define frightsReadAny 0x0000001L
#define frightsCreate 0x0000002L
#define frightsEditOwned 0x0000008L
#define frightsDeleteOwned 0x0000010L
#define frightsEditAny 0x0000020L
#define frightsDeleteAny 0x0000040L
#define frightsCreateSubfolder 0x0000080L
#define frightsOwner 0x0000100L
#define frightsContact 0x0000200L
#define frightsVisible 0x0000400L
#define rightsAll 0x00001FBL

#define ROWLIST_REPLACE ((ULONG)1)
#define ROW_ADD ((ULONG)1)
#define ROW_MODIFY ((ULONG)2)
#define ROW_REMOVE ((ULONG)4)
#define ROW_EMPTY (ROW_ADD | ROW_REMOVE)

typedef struct _ROWENTRY {
    ULONG ulRowFlags;
    ULONG cValues;
    LPSPropValue rgPropVals;
} ROWENTRY, *LPROWENTRY;

typedef struct _ROWLIST {
    ULONG cEntries;
    ROWENTRY aEntries[MAPI_DIM];
} ROWLIST, *LPROWLIST;

#define CbNewROWLIST(_centries) (offsetof(ROWLIST, aEntries) + (_centries) * sizeof(ROWENTRY))
#define SizedROWLIST(_centries, _name) struct _ROWLIST_##_name { ULONG cEntries; ROWENTRY aEntries[_centries]; } _name

// {2D734CB0-53FD-101B-B19D-08002B3056E3}
DEFINE_GUID(IID_IExchangeModifyTable, 0x2d734cb0, 0x53fd, 0x101b, 0xb1, 0x9d, 0x08, 0x00, 0x2b, 0x30, 0x56, 0xe3);

#undef INTERFACE
#define INTERFACE IExchangeModifyTable
DECLARE_INTERFACE_(IExchangeModifyTable, IUnknown)
{
    BEGIN_INTERFACE
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID* ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetLastError)(THIS_ HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) PURE;
    STDMETHOD(GetTable)(THIS_ ULONG ulFlags, LPMAPITABLE* lppTable) PURE;
    STDMETHOD(ModifyTable)(THIS_ ULONG ulFlags, LPROWLIST lpMods) PURE;
};
#undef INTERFACE
typedef IExchangeModifyTable* LPEXCHANGEMODIFYTABLE;
