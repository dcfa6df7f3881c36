// A MAPI message kept in a compound file (a message file): the in-memory
// content of a message with its recipients, attachments and embedded
// messages, loaded from and saved to an IStorage in the layout of
// MsgOnStgFormat.h. Behind the exports OpenIMsgSession, CloseIMsgSession
// and OpenIMsgOnIStg. A message and its attachments are used by one thread
// at a time.
#pragma once

#include "MsgOnStgIo.h"

#include <map>
#include <memory>

namespace msgstg {

struct MessageData;

struct AttachmentData {
    mapimem::PropArray props;
    std::shared_ptr<MessageData> embedded;  // PR_ATTACH_DATA_OBJ opened as a message
};

struct MessageData {
    mapimem::PropArray props;
    std::vector<mapimem::PropArray> recipients;  // each carries PR_ROWID
    std::map<ULONG, AttachmentData> attachments;  // by PR_ATTACH_NUM
    ULONG nextRowId = 0, nextAttachNum = 0;
};

// The whole message below `stg` (a message storage, or an embedded one).
HRESULT LoadMessage(IStorage* stg, Level level, MessageData& out);
// Writes it anew: every element of `stg` is replaced.
HRESULT SaveMessage(IStorage* stg, Level level, const MessageData& m);

}  // namespace msgstg
