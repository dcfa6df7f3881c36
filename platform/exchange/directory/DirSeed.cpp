// The seed directory of an installed stand-in server.
#include "DirSeed.h"

namespace dir {

namespace {

struct Builder {
    DirDatabase db;
    void Add(const std::string& dn, const char* cls, std::vector<Attribute> attrs = {}) {
        WriteRequest w;
        w.mode = WriteMode::Create;
        w.dn = dn;
        w.objectClass = cls;
        w.attributes = std::move(attrs);
        db.Write(w);
    }
};

Attribute Text(const char* name, const std::string& v) { return {name, {Value::Text(v)}}; }

}  // namespace

DirDatabase MakeSeed(std::string_view serverName) {
    const std::string server(serverName);
    const std::string org = std::string("/o=") + kSeedOrganization;
    const std::string site = org + "/ou=" + kSeedSite;
    const std::string config = site + "/cn=Configuration";
    const std::string servers = config + "/cn=Servers";
    const std::string serverDN = servers + "/cn=" + server;
    const std::string mta = serverDN + "/cn=Microsoft MTA";
    const std::string priv = serverDN + "/cn=Microsoft Private MDB";
    const std::string pub = serverDN + "/cn=Microsoft Public MDB";
    const std::string recipients = site + "/cn=Recipients";

    Builder b;
    b.Add(org, "Organization", {Text("Admin-Display-Name", kSeedOrganization)});
    b.Add(site, "Organizational-Unit", {Text("Admin-Display-Name", kSeedSite)});
    b.Add(config, "Container", {Text("Admin-Display-Name", "Configuration")});
    b.Add(config + "/cn=Add-Ins", "Container", {Text("Admin-Display-Name", "Add-Ins")});
    b.Add(servers, "Container", {Text("Admin-Display-Name", "Servers")});
    b.Add(serverDN, "Computer",
          {Text("Admin-Display-Name", server), Text("Serial-Number", kSeedSerialNumber),
           Text("Home-MTA", mta)});
    b.Add(mta, "MTA", {Text("Admin-Display-Name", "Microsoft MTA")});
    b.Add(priv, "Private-MDB", {Text("Admin-Display-Name", "Private Information Store")});
    b.Add(pub, "Public-MDB", {Text("Admin-Display-Name", "Public Information Store")});
    b.Add(serverDN + "/cn=ZytSAdm5", "Exchange-Admin-Service",
          {{"Delivery-Mechanism", {Value::Int(0)}}, {"Hide-From-Address-Book", {Value::Bool(true)}}});
    b.Add(recipients, "Container", {Text("Admin-Display-Name", "Recipients")});

    auto mailbox = [&](const std::string& alias, const std::string& display) {
        b.Add(recipients + "/cn=" + alias, "Mailbox",
              {Text("Admin-Display-Name", display), Text("Display-Name", display),
               Text("Mail-Nickname", alias), Text("Home-Server", server), Text("Home-MTA", mta),
               Text("Home-MDB", priv),
               {"Proxy-Addresses",
                {Value::Text("SMTP:" + alias + "@" + kSeedMailDomain),
                 Value::Text(std::string("X400:c=US;a= ;p=") + kSeedOrganization + ";o=" + kSeedSite +
                             ";s=" + alias + ";")}}});
    };
    mailbox("Administrator", "Administrator");
    mailbox("alice", "Alice Example");
    mailbox("bob", "Bob Example");

    // The anti-virus agent as the agent session creates it: alias "ZYT" +
    // site + server, hidden from the address book.
    const std::string agent = std::string("ZYT") + kSeedSite + server;
    b.Add(recipients + "/cn=" + agent, "Mailbox-Agent",
          {Text("Admin-Display-Name", "Corvane for Exchange (" + server + ")"),
           Text("Display-Name", "Corvane for Exchange (" + server + ")"), Text("Extension-Name", agent),
           {"Delivery-Mechanism", {Value::Int(0)}}, Text("Home-Server", server),
           Text("Home-MTA", mta), Text("Home-MDB", priv),
           {"Hide-From-Address-Book", {Value::Bool(true)}},
           {"Proxy-Addresses", {Value::Text("SMTP:" + agent + "@" + kSeedMailDomain)}}});
    return std::move(b.db);
}

}  // namespace dir
