// The seed directory of an installed stand-in server.
#include "DirSeed.h"

namespace dir {

namespace {

// Builds the directory in memory by giving a DirDatabase one Create request for each object, so
// seeded objects pass through the same Write as those of clients. MakeSeed derives the
// distinguished names from one another, from the organisation down to the server's stores, and
// adds a parent before the objects below it. The helpers shape attribute values, and
// SecurityDescriptor packs a binary one by hand. Builder owns the database until MakeSeed moves it
// out; saving it is left to the caller.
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

// Gives an attribute with exactly one value; an empty v still counts as a value, unlike an
// attribute whose list is empty.
Attribute Text(const char* name, const std::string& v) { return {name, {Value::Text(v)}}; }

// Appends v lowest byte first, whatever the machine's own byte order: 0x000100FF becomes FF 00 01
// 00.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A self-relative security descriptor: owner and group Administrators, a
// DACL allowing Administrators the directory rights 0x000100FF and Everyone
// 0x00000001 (the entry set-up may take off the site).
Attribute SecurityDescriptor() {
    // The sizes and offsets below are computed from the lengths of these two arrays, 16 and 12
    // bytes.
    const std::vector<uint8_t> admins = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
    const std::vector<uint8_t> everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    std::vector<uint8_t> acl = {2, 0, 0, 0, 2, 0, 0, 0};  // revision, size (below), 2 entries
    for (auto [sid, mask] : {std::pair{&admins, 0x000100FFu}, std::pair{&everyone, 0x00000001u}}) {
        // An entry is 8 bytes of type, flags, size and mask followed by the SID: 8 + 16 = 24 bytes
        // for the first, 8 + 12 = 20 for the second.
        uint16_t size = uint16_t(8 + sid->size());
        acl.insert(acl.end(), {0, 0, uint8_t(size), uint8_t(size >> 8)});  // ACCESS_ALLOWED_ACE
        Put32(acl, mask);
        acl.insert(acl.end(), sid->begin(), sid->end());
    }
    // The size covers the list's own 8-byte header too and is known only after the loop: 8 + 24 +
    // 20 = 52, stored as 34 00.
    acl[2] = uint8_t(acl.size());
    acl[3] = uint8_t(acl.size() >> 8);
    std::vector<uint8_t> sd = {1, 0, 0x04, 0x80};  // revision 1; SE_SELF_RELATIVE | SE_DACL_PRESENT
    // Offsets count from the start of the descriptor, whose fixed part takes 4 + 4 * 4 = 20 bytes.
    // That puts the owner at 20, the group at 36 and the DACL at 52, so the three inserts at the
    // end must keep this order.
    const uint32_t owner = 20, group = owner + uint32_t(admins.size()), dacl = group + uint32_t(admins.size());
    Put32(sd, owner);
    Put32(sd, group);
    // Offset 0 means that there is no system ACL.
    Put32(sd, 0);
    Put32(sd, dacl);
    sd.insert(sd.end(), admins.begin(), admins.end());
    sd.insert(sd.end(), admins.begin(), admins.end());
    sd.insert(sd.end(), acl.begin(), acl.end());
    return {"NT-Security-Descriptor", {Value::Binary(sd)}};
}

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
    b.Add(org, "Organization", {Text("Admin-Display-Name", kSeedOrganization), SecurityDescriptor()});
    b.Add(site, "Organizational-Unit", {Text("Admin-Display-Name", kSeedSite), SecurityDescriptor()});
    b.Add(config, "Container", {Text("Admin-Display-Name", "Configuration"), SecurityDescriptor()});
    b.Add(config + "/cn=Add-Ins", "Container", {Text("Admin-Display-Name", "Add-Ins")});
    // The address templates new mailboxes get their proxy addresses from.
    b.Add(config + "/cn=Site-Addressing", "Site-Addressing",
          {Text("Admin-Display-Name", "Site Addressing"),
           {"Gateway-Proxy",
            {Value::Text(std::string("SMTP:@") + kSeedMailDomain),
             Value::Text(std::string("X400:c=US;a= ;p=") + kSeedOrganization + ";o=" + kSeedSite + ";")}}});
    b.Add(servers, "Container", {Text("Admin-Display-Name", "Servers")});
    // Home-MTA is the DN as plain text, and the object it names is added in the next step.
    b.Add(serverDN, "Computer",
          {Text("Admin-Display-Name", server), Text("Serial-Number", kSeedSerialNumber),
           Text("Home-MTA", mta)});
    b.Add(mta, "MTA", {Text("Admin-Display-Name", "Microsoft MTA")});
    b.Add(priv, "Private-MDB", {Text("Admin-Display-Name", "Private Information Store")});
    b.Add(pub, "Public-MDB", {Text("Admin-Display-Name", "Public Information Store")});
    b.Add(serverDN + "/cn=ZytSAdm5", "Exchange-Admin-Service",
          {{"Delivery-Mechanism", {Value::Int(0)}}, {"Hide-From-Address-Book", {Value::Bool(true)}}});
    b.Add(recipients, "Container", {Text("Admin-Display-Name", "Recipients")});

    // Ties a mailbox to the one server, MTA and private store. The alias ends the DN and goes into
    // both proxy addresses (alice gives s=alice in the X400 one), so it is what tells the
    // mailboxes apart.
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
    // For a server SRV the alias is ZYTLabSRV; it ends the DN and is repeated in Extension-Name
    // and the proxy address.
    b.Add(recipients + "/cn=" + agent, "Mailbox-Agent",
          {Text("Admin-Display-Name", "Corvane for Exchange (" + server + ")"),
           Text("Display-Name", "Corvane for Exchange (" + server + ")"), Text("Extension-Name", agent),
           {"Delivery-Mechanism", {Value::Int(0)}}, Text("Home-Server", server),
           Text("Home-MTA", mta), Text("Home-MDB", priv),
           {"Hide-From-Address-Book", {Value::Bool(true)}},
           {"Proxy-Addresses", {Value::Text("SMTP:" + agent + "@" + kSeedMailDomain)}}});
    // A return does not move a member of a local by itself; without std::move the whole database
    // would be copied.
    return std::move(b.db);
}

}  // namespace dir
