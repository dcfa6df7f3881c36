// ConversionObject: the base of the upgrade converters, which carry an
// earlier installation's configuration into the Server during the first
// phase and travel with it in the set-up archive (a class name, then the
// converter's record). The three converters of earlier versions of the
// product carry update settings and are re-created from the archive by
// name through a registry built at library load; the older products'
// converters are not. Installer thread only; the registry is read-only
// after load.
#pragma once

#include "UpdateSettings.h"

#include <afx.h>

class CConfigObject;
class Server;

class ConversionObject {
public:
    explicit ConversionObject(Server* pServer);
    // The prototype of a re-creatable class, registered under its name.
    explicit ConversionObject(LPCSTR pszClassName);
    virtual ~ConversionObject() = default;
    ConversionObject(const ConversionObject&) = delete;
    ConversionObject& operator=(const ConversionObject&) = delete;

    virtual BOOL IsChosen() = 0;
    virtual HRESULT DoUpgrade() = 0;
    virtual HRESULT RemoveAdministration() { return S_OK; }
    virtual HRESULT RemoveFilesFromServer() { return S_OK; }
    virtual HRESULT AdjustMailboxAgent() { return S_OK; }
    virtual BOOL ShouldInstallServices() { return TRUE; }
    virtual BOOL ShouldSetupPrivileges() { return TRUE; }
    virtual BOOL SaveExtraInformation() { return TRUE; }
    // What the old configuration holds that the Server has no field for,
    // into the first configuration before it is saved over the old one.
    virtual void KeepUncarried(CConfigObject&) {}
    // Storing: the class name (and a derived class's record after it).
    virtual void Serialize(CArchive& ar);
    virtual ConversionObject* CreateForLoad(Server*) { return nullptr; }
    virtual LPCSTR ClassName() const = 0;

    // The converter named in a loading archive, bound to pServer; none when
    // the name is not registered or its record cannot be read.
    static ConversionObject* CreateObject(CArchive& Source, Server* pServer);
    // nSchema: the archive's (Server::m_nArchiveSchema); stored always in ours.
    static void SerializeCUpdateInfo(CArchive& ar, CUpdateSettings& settings, int nSchema);

protected:
    Server* m_pServer;
};

// The converters of the earlier versions: update settings read from the old
// product key, carried in the archive, written to the new key at the end.
class ConversionWithSettings : public ConversionObject {
public:
    using ConversionObject::ConversionObject;
    // Reads the old update settings only; each version reads its
    // configuration in its own DoUpgrade (EarlierConversion.cpp).
    HRESULT DoUpgrade() override;
    // The update settings to the current key, and the run state of the
    // carried scheduled scans.
    BOOL SaveExtraInformation() override;
    void Serialize(CArchive& ar) override;
    // The key DoUpgrade reads the old settings from.
    virtual LPCSTR SourceKey() const = 0;
    // Whether the carried scans' run state must be written in the current
    // form (not for 5.x, whose run state already is).
    virtual BOOL WritesRunState() const { return TRUE; }

    CUpdateSettings m_UpdateSettings;
};

class ConversionCvx5X : public ConversionWithSettings {
public:
    using ConversionWithSettings::ConversionWithSettings;
    BOOL IsChosen() override;
    HRESULT DoUpgrade() override;
    LPCSTR SourceKey() const override { return kCurrentUpdateKey; }
    BOOL WritesRunState() const override { return FALSE; }
    // The subject-blocking lists, from the 5.x object still in the directory.
    void KeepUncarried(CConfigObject& cfg) override;
    ConversionObject* CreateForLoad(Server* pServer) override;
    LPCSTR ClassName() const override { return "ConversionCvx5X"; }
};

class ConversionCvx45X : public ConversionWithSettings {
public:
    using ConversionWithSettings::ConversionWithSettings;
    BOOL IsChosen() override;
    HRESULT DoUpgrade() override;
    LPCSTR SourceKey() const override { return kOlderUpdateKey; }
    // The 4.5 administration extension's object, registrations and files,
    // and the agent's current names (OldAdminRemoval.cpp).
    HRESULT RemoveAdministration() override;
    HRESULT RemoveFilesFromServer() override;
    HRESULT AdjustMailboxAgent() override;
    ConversionObject* CreateForLoad(Server* pServer) override;
    LPCSTR ClassName() const override { return "ConversionCvx45X"; }
};

class ConversionCvx40X : public ConversionWithSettings {
public:
    using ConversionWithSettings::ConversionWithSettings;
    BOOL IsChosen() override;
    HRESULT DoUpgrade() override;
    LPCSTR SourceKey() const override { return kOlderUpdateKey; }
    ConversionObject* CreateForLoad(Server* pServer) override;
    LPCSTR ClassName() const override { return "ConversionCvx40X"; }
};

// The older products' converters: chosen by their own answer; their reading
// of the old configuration comes with their own converters.
class ConversionTarsk : public ConversionObject {
public:
    using ConversionObject::ConversionObject;
    BOOL IsChosen() override;
    // The older product's add-in record carried into the Server; S_OK also
    // when nothing could be read (OlderProducts.cpp).
    HRESULT DoUpgrade() override;
    LPCSTR ClassName() const override { return "ConversionTarsk"; }
};

class ConversionTorvane : public ConversionObject {
public:
    using ConversionObject::ConversionObject;
    BOOL IsChosen() override;
    // The older scanner's registry values carried into the Server
    // (TorvaneConversion.cpp): S_OK, 0x80070001 when its registry, product
    // key, "VrnPollEXE" or on-access key cannot be read, 0x80070490 when
    // "VrnPollEXE" names another program.
    HRESULT DoUpgrade() override;
    LPCSTR ClassName() const override { return "ConversionTorvane"; }
};
