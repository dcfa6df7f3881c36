// The information store's data: mailboxes, folders, messages, recipients and
// attachments of "Priv.edb" and "Pub.edb", kept through the Jet calls of the
// bound ESE library. Every public method takes the store's one lock, so the
// store's own Jet session is used from one thread at a time; WriteMessage
// writes through a session of its own per delivery in progress, outside
// that lock, so deliveries run at the same time as in the real store.
#pragma once
#include "JetApi.h"
#include "StoreColumns.h"
#include "../StorePipe.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <vector>

class VirusScanInterface;

// Long values (the compressed body) longer than this go to Jet in pieces of
// this size.
constexpr size_t kLongValuePiece = 8192;

struct NewAttachment {
    std::u16string fileName; // stored as display, file and long file name
    std::vector<uint8_t> data;
    uint32_t method = storepipe::kAttachByValue; // kAttachEmbedded: data is a packed message
};

struct NewMessage {
    std::string messageClass = "IPM.Note";
    std::string subject;
    storecol::Name sender;
    std::vector<storecol::Name> recipients;
    std::string bodyText;
    std::vector<uint8_t> rtfCompressed; // used instead of bodyText when not empty
    std::string transportHeaders;
    std::vector<NewAttachment> attachments;
    std::vector<storepipe::Property> extra; // other MAPI properties, kept as given ("N67b0")
};

class MessageStore {
public:
    MessageStore();
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // Binds "Ese.Dll", starts Jet and opens (or creates) both databases in
    // `dataFolder`. A Jet error or HRESULT on failure, with `error` set.
    long Open(const std::string& dataFolder, std::string& error);
    void Close();

    void SetScanner(VirusScanInterface* scanner) { m_scanner = scanner; }

    // Mailboxes of the private store.
    long CreateMailbox(const std::u16string& displayName, const std::string& address, storepipe::Mailbox& out);
    std::vector<storepipe::Mailbox> ListMailboxes();
    std::optional<storepipe::Mailbox> FindMailbox(const std::string& address);
    // The folder of a mailbox with that name ("Inbox"), 0 when none.
    uint64_t FindFolder(storepipe::Store store, uint64_t parent, const std::u16string& name);

    long CreateFolder(storepipe::Store store, uint64_t parent, const std::u16string& name, uint64_t& fid);
    long GetHierarchy(storepipe::Store store, uint64_t parent, std::vector<storepipe::Folder>& out);
    long GetFolder(storepipe::Store store, uint64_t fid, storepipe::Folder& out);
    long GetContents(storepipe::Store store, uint64_t folder, std::vector<storepipe::Summary>& out);
    long OpenMessage(storepipe::Store store, uint64_t mid, storepipe::Message& out);
    // Writes one message into a folder in one transaction; nothing stays of it
    // when any call, the commit included, fails.
    long WriteMessage(storepipe::Store store, uint64_t folder, const NewMessage& msg, uint64_t& mid);
    long DeleteMessage(storepipe::Store store, uint64_t folder, uint64_t mid);
    // Replaces a message's contents, keeping its id and folder, in one transaction.
    long UpdateMessage(storepipe::Store store, uint64_t mid, const NewMessage& msg, uint64_t& folder);
    // Copies a message into another folder of the same store (and removes
    // the original when `move`), in one transaction.
    long CopyMessage(storepipe::Store store, uint64_t mid, uint64_t toFolder, bool move, uint64_t& newMid,
                     uint64_t& fromFolder);
    // Removes a folder without sub-folders, with its messages.
    long DeleteFolder(storepipe::Store store, uint64_t fid, uint64_t& parent);
    // The mailbox a folder belongs to (0 for the public store or none).
    uint64_t MailboxOfFolder(storepipe::Store store, uint64_t fid);
    uint64_t ParentOfFolder(storepipe::Store store, uint64_t fid);
    // Folder permissions (kept while the store runs): the default and the
    // anonymous member, and members added by entry id.
    long GetAcl(storepipe::Store store, uint64_t fid, std::vector<storepipe::AclEntry>& out);
    long ModifyAcl(storepipe::Store store, uint64_t fid, uint32_t rowFlags, const storepipe::AclEntry& row);
    // A stored message as a new message (attachments with their data).
    long ReadAsNew(storepipe::Store store, uint64_t mid, NewMessage& out, uint64_t& folder);
    // An attachment with its data, scanned first when the scan interface asks.
    long ReadAttachment(storepipe::Store store, uint64_t aid, storepipe::Attachment& out);

    uint64_t PublicRoot();

private:
    struct Db;
    struct Writer;
    // The session and tables one message is written through, with their
    // column ids.
    struct Rows {
        JET_SESID ses = 0;
        JET_TABLEID msg = 0, att = 0, folder = 0;
        std::map<std::pair<JET_TABLEID, std::string>, JET_COLUMNID>* cols = nullptr;
    };
    // Ids of one message, taken in the order the store writes its rows.
    struct MessageIds {
        std::vector<uint64_t> attachments;
        uint64_t mid = 0, firstId = 0, endId = 0;
        uint32_t article = 0;
    };
    long OpenDb(Db& db, const std::string& path, bool isPublic, std::string& error);
    long CreateSchema(Db& db);
    long OpenTables(Db& db);
    long FolderTable(Db& db, uint64_t fid, JET_TABLEID& table, bool create);
    Db& DbOf(storepipe::Store s);
    JET_COLUMNID Col(Db& db, JET_TABLEID table, const char* name);
    long SeekId(JET_TABLEID table, const char* index, uint64_t id, bool kindPrefix = false);
    std::optional<std::vector<uint8_t>> Get(JET_TABLEID table, JET_COLUMNID col);
    uint64_t GetU64(JET_TABLEID table, JET_COLUMNID col);
    uint32_t GetU32(JET_TABLEID table, JET_COLUMNID col);
    long Set(JET_TABLEID table, JET_COLUMNID col, const void* data, size_t size);
    long SetOn(JET_SESID ses, JET_TABLEID table, JET_COLUMNID col, const void* data, size_t size);
    JET_COLUMNID Col(Rows& r, JET_TABLEID table, const char* name);
    // A long value longer than one piece is appended piece by piece, each
    // call with its set-info, as the store streams long values.
    long SetInPieces(JET_SESID ses, JET_TABLEID table, JET_COLUMNID col, const uint8_t* data, size_t size);
    // Through the store's own session. `fixedMid` keeps an id (updates);
    // `inTransaction` runs first inside the transaction.
    long WriteLocked(Db& db, uint64_t folder, const NewMessage& msg, uint64_t& mid, uint64_t fixedMid = 0,
                     const std::function<long()>& inTransaction = nullptr);
    long WriteRows(Rows& r, uint64_t folder, const NewMessage& msg, const MessageIds& ids,
                   const std::function<long()>& inTransaction);
    // Under the lock. Ids of a message that was not stored go back when no
    // later message took any.
    MessageIds ReserveIds(Db& db, size_t attachments, uint64_t fixedMid);
    void ReleaseIds(Db& db, const MessageIds& ids);
    // A writer session: an idle one, or a new one with both databases and
    // their message and attachment tables open.
    long TakeWriter(std::unique_ptr<Writer>& w);
    void GiveBackWriter(std::unique_ptr<Writer> w);
    long DeleteRowsLocked(Db& db, uint64_t folder, uint64_t mid);
    long ListFolders(storepipe::Store store, const std::function<bool(const storepipe::Folder&)>& pick,
                     std::vector<storepipe::Folder>& out);
    long ReadAttachmentRow(Db& db, uint64_t aid, storepipe::Attachment& out, int64_t& scanVersion);
    long CreateFolderLocked(Db& db, uint64_t parent, uint64_t mailbox, const std::u16string& name, uint64_t& fid);
    void ScanIds(Db& db);

    struct Db {
        bool isPublic = false;
        JET_DBID dbid = 0;
        std::string path;
        JET_TABLEID msg = 0, att = 0, folders = 0, mailbox = 0;
        std::map<uint64_t, JET_TABLEID> folderTables;
        std::map<std::pair<JET_TABLEID, std::string>, JET_COLUMNID> cols;
        uint64_t nextId = 1;
        uint32_t nextArticle = 1;
    };

    std::recursive_mutex m_lock;
    // Held shared by each write through a writer session, exclusively by Close.
    std::shared_mutex m_writing;
    std::mutex m_writerLock;  // the idle writers
    std::vector<std::unique_ptr<Writer>> m_idleWriters;
    JetApi m_jet;
    JET_INSTANCE m_instance = 0;
    JET_SESID m_session = 0;
    bool m_open = false;
    Db m_priv, m_pub;
    VirusScanInterface* m_scanner = nullptr;
    std::map<std::pair<uint32_t, uint64_t>, std::vector<storepipe::AclEntry>> m_acls;
    uint64_t m_nextMember = 1;
};

// Folder table of a folder: a name with a dash, never "1-24" or "1-D".
std::string FolderTableName(uint64_t fid);
