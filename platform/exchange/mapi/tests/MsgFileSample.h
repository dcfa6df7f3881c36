// The sample message the message-file tests write: subject, plain body,
// sender, two recipients, two attachments (one written through a stream)
// and an embedded message. Test-only.
#pragma once

#include "MapiCom.h"
#include "MapiMem.h"

#include <imessage.h>
#include <mapiutil.h>

#include <string>
#include <vector>

namespace sample {

// Builds one fixed message in a new compound file and exposes the values that go into it, so that
// expected results can come from the same constants and data functions. Write makes the storage,
// opens a message on it, then adds properties, recipients and attachments under a single running
// HRESULT. Saving goes from the inside out: attachment, message, storage. The storage is
// transacted, so the file holds the message only after the last commit.
inline const char kSubject[] = "Quarterly figures";
inline const char kBody[] = "Numbers attached.\r\n";
inline const char* const kRecipientNames[] = {"Alice Example", "Bob Example"};
inline const char* const kRecipientAddresses[] = {"alice@lab.corvane.example", "bob@lab.corvane.example"};
inline const char kFirstFile[] = "figures.csv";
inline const char kSecondFile[] = "notes.txt";
inline const char kEmbeddedSubject[] = "Forwarded note";
// The class id of a message file's root storage.
inline const CLSID kMessageFileClass = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Larger than a compound file's small-stream cut-off and its sector size.
inline std::vector<uint8_t> FirstData() {
    std::vector<uint8_t> d(10000);
    // The product is cut to its low byte: index 0 gives 3, index 1 gives 10, index 36 gives 255
    // and index 37 wraps to 6. The pattern repeats after 256 bytes, so data shifted by any other
    // distance shows up in a comparison.
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + 3);
    return d;
}
inline std::string SecondData() { return "remember the milk\n"; }

// Widens char by char with no code page, so it suits plain ASCII paths only.
inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Writes the sample through OpenIMsgOnIStg into a new compound file.
inline HRESULT Write(const std::string& path) {
    using mapicom::Ref;
    Ref<IStorage> stg;
    // STGM_CREATE replaces a file already at this path, so a repeated run starts from an empty
    // storage.
    HRESULT hr = StgCreateDocfile(Wide(path).c_str(),
                                  STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.Out());
    if (FAILED(hr)) return hr;
    LPMSGSESS session = nullptr;
    if (FAILED(hr = OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session))) return hr;
    Ref<IMessage> msg;
    hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                        nullptr, stg.Get(), nullptr, 0, 0, msg.Out());
    // Keeps the first failure and ignores later results. The argument is evaluated before the
    // lambda runs, so a call passed to step is made even when hr already holds an error. That is
    // why code that uses a freshly created object sits behind its own SUCCEEDED(hr) check.
    auto step = [&](HRESULT h) { if (SUCCEEDED(hr)) hr = h; };
    if (SUCCEEDED(hr)) {
        step(WriteClassStg(stg.Get(), kMessageFileClass));
        SPropValue props[] = {
            mapimem::StringValue(PR_SUBJECT_A, kSubject),
            mapimem::StringValue(PR_BODY_A, kBody),
            mapimem::StringValue(PR_MESSAGE_CLASS_A, "IPM.Note"),
            mapimem::StringValue(PR_SENDER_NAME_A, "Administrator"),
            mapimem::StringValue(PR_SENDER_ADDRTYPE_A, "SMTP"),
            mapimem::StringValue(PR_SENDER_EMAIL_ADDRESS_A, "administrator@lab.corvane.example"),
        };
        step(msg->SetProps(ULONG(std::size(props)), props, nullptr));

        // The entries will point into the stack array rows, so this list must not go to
        // FreePadrlist, which would free each entry's property array as a MAPI block.
        mapimem::Buffer<ADRLIST> list;
        step(MAPIAllocateBuffer(CbNewADRLIST(2), reinterpret_cast<void**>(list.Out())));
        if (SUCCEEDED(hr)) {
            list->cEntries = 2;
            SPropValue rows[2][4];
            // Row 0 makes Alice a To recipient and row 1 makes Bob a Cc recipient.
            for (int i = 0; i < 2; ++i) {
                rows[i][0] = mapimem::StringValue(PR_DISPLAY_NAME_A, kRecipientNames[i]);
                rows[i][1] = mapimem::LongValue(PR_RECIPIENT_TYPE, i == 0 ? MAPI_TO : MAPI_CC);
                rows[i][2] = mapimem::StringValue(PR_EMAIL_ADDRESS_A, kRecipientAddresses[i]);
                rows[i][3] = mapimem::StringValue(PR_ADDRTYPE_A, "SMTP");
                list->aEntries[i] = {0, 4, rows[i]};
            }
            step(msg->ModifyRecipients(MODRECIP_ADD, list.Get()));
        }

        ULONG num = 0;
        Ref<IAttach> first;
        step(msg->CreateAttach(nullptr, 0, &num, first.Out()));
        if (SUCCEEDED(hr)) {
            SPropValue a[] = {mapimem::LongValue(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                              mapimem::LongValue(PR_RENDERING_POSITION, -1),
                              mapimem::StringValue(PR_ATTACH_LONG_FILENAME_A, kFirstFile),
                              mapimem::StringValue(PR_ATTACH_FILENAME_A, kFirstFile)};
            step(first->SetProps(ULONG(std::size(a)), a, nullptr));
            Ref<IStream> s;
            // The property does not exist yet, so MAPI_CREATE is needed beside MAPI_MODIFY to get
            // a writable stream.
            step(first->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                     reinterpret_cast<LPUNKNOWN*>(s.Out())));
            auto data = FirstData();
            // The stream pointer is set only if OpenProperty succeeded, hence the check before
            // each use.
            if (SUCCEEDED(hr)) step(s->Write(data.data(), ULONG(data.size()), nullptr));
            if (SUCCEEDED(hr)) step(s->Commit(STGC_DEFAULT));
            step(first->SaveChanges(KEEP_OPEN_READWRITE));
        }
        Ref<IAttach> second;
        step(msg->CreateAttach(nullptr, 0, &num, second.Out()));
        if (SUCCEEDED(hr)) {
            // SPropValue holds a bare pointer to the bytes, so this string has to live until
            // SetProps has run. Its 18 bytes go in as an ordinary binary property, in contrast to
            // the stream above.
            std::string d = SecondData();
            SPropValue a[] = {mapimem::LongValue(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                              mapimem::StringValue(PR_ATTACH_LONG_FILENAME_A, kSecondFile),
                              mapimem::BinaryValue(PR_ATTACH_DATA_BIN, d.data(), ULONG(d.size()))};
            step(second->SetProps(ULONG(std::size(a)), a, nullptr));
            step(second->SaveChanges(KEEP_OPEN_READWRITE));
        }
        Ref<IAttach> third;
        step(msg->CreateAttach(nullptr, 0, &num, third.Out()));
        if (SUCCEEDED(hr)) {
            SPropValue a[] = {mapimem::LongValue(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG)};
            step(third->SetProps(1, a, nullptr));
            Ref<IMessage> inner;
            // An embedded message is the attachment's data opened as an object. Its own
            // SaveChanges must come before the attachment's, and that one before the outer
            // message's, or the inner changes are not carried outward.
            step(third->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                     reinterpret_cast<LPUNKNOWN*>(inner.Out())));
            if (SUCCEEDED(hr)) {
                SPropValue p[] = {mapimem::StringValue(PR_SUBJECT_A, kEmbeddedSubject),
                                  mapimem::StringValue(PR_MESSAGE_CLASS_A, "IPM.Note")};
                step(inner->SetProps(2, p, nullptr));
                step(inner->SaveChanges(KEEP_OPEN_READWRITE));
            }
            step(third->SaveChanges(KEEP_OPEN_READWRITE));
        }
        step(msg->SaveChanges(KEEP_OPEN_READWRITE));
        step(stg->Commit(STGC_DEFAULT));
    }
    // Drops the message while its session is still open; closing the session first would leave the
    // reference pointing at an object whose session is gone.
    msg = Ref<IMessage>();
    CloseIMsgSession(session);
    return hr;
}

}  // namespace sample
