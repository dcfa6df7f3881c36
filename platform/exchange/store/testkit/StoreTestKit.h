// What tests and the demo use to drive the stand-in server from outside:
// its tools run with their output captured, and mail sent by a real SMTP
// client (curl, run on the host side of the machine).
#pragma once

#include "TestKit.h"

#include <string>
#include <utility>
#include <vector>

namespace storekit {

// The generic test kit's whole files and registry values (under
// HKEY_LOCAL_MACHINE) under this kit's names.
inline std::string ReadFileText(const std::string& path) { return testkit::ReadWholeFile(path); }
using testkit::GetDword;
using testkit::SetDword;
using testkit::SetString;

// The store's Pestscan key naming a VSAPI scan DLL (its parameters empty,
// interface version 1); "Enabled" is left to the caller.
void SetPestscanLibrary(const std::string& dll);

// Runs a Windows program and returns its exit code (~0u when it could not
// start or did not end within a minute) and its output and errors.
std::pair<unsigned long, std::string> RunTool(const std::string& cmd);

struct CurlResult {
    int exitCode = -1; // -1: curl did not run or did not end within a minute
    std::string log;   // curl's -v trace: the server's replies
};

CurlResult SendWithCurl(unsigned short port, const std::string& from, const std::vector<std::string>& to,
                        const std::string& message);

// Sends each message by a curl run of its own, `clients` senders at once
// (each sends its share one after the other); the exit code of each
// message's run, -1 when it did not run or not all ended within `timeoutMs`.
std::vector<int> SendManyWithCurl(unsigned short port, const std::string& from, const std::vector<std::string>& to,
                                  const std::vector<std::string>& messages, int clients, unsigned long timeoutMs);

std::string Base64(const std::string& data);

// A multipart message from Alice with a short text body and the files as
// base64 attachments.
std::string MimeWithAttachments(const std::string& to, const std::string& subject,
                                const std::vector<std::pair<std::string, std::string>>& files);

// A message from Alice with a short text body forwarding `inner` (a whole
// message) as message/rfc822; the boundary differs per inner message, so
// forwarded messages nest.
std::string MimeForwarding(const std::string& to, const std::string& subject, const std::string& inner);

// A TNEF stream ("winmail.dat") as a mail client sends a rich-text body: the
// version attribute, then the message's properties (a flags value, a named
// property and the compressed-RTF body), each attribute with its checksum.
std::string TnefWithRtfBody(const std::string& rtfCompressed);
// A message from Alice with a short text body and that stream as
// application/ms-tnef.
std::string MimeWithTnef(const std::string& to, const std::string& subject, const std::string& tnef);

} // namespace storekit
