// The cluster database: one cluster with its nodes, groups and resources,
// kept in a text file in the Windows folder ("Cluster\ClusterDb.txt") and
// changed only under the machine-wide mutex, so every process of the
// prefix sees one consistent cluster. Format: see README.md.
#pragma once
#include "PropertyList.h"
#include <functional>
#include <string>
#include <vector>

namespace cvxclus {

struct Resource {
    std::wstring name;
    std::wstring type;
    std::wstring group;
    DWORD state = 3;                          // kept: 2 online, 3 offline, 4 failed
    std::vector<Property> privateProps;
    std::vector<Property> commonProps;
    std::vector<std::wstring> dependsOn;      // resources this one needs
    std::vector<std::wstring> checkpoints;    // registry keys below HKLM
    std::vector<std::wstring> drives;         // partitions of a disk ("X:")
    std::vector<std::wstring> possibleOwners; // empty: every node
};

struct Group {
    std::wstring name;
    std::wstring owner;
};

struct ClusterDb {
    std::wstring name;
    std::vector<std::wstring> nodes;
    std::vector<Group> groups;
    std::vector<Resource> resources;

    Resource* FindResource(std::wstring_view n);
    Group* FindGroup(std::wstring_view n);
    bool HasNode(std::wstring_view n) const;
};

// Cluster object names compare without case, as the platform's do.
bool SameName(std::wstring_view a, std::wstring_view b);

const Property* FindProperty(const std::vector<Property>& props, std::wstring_view name);
void SetProperty(std::vector<Property>& props, Property p);

// Text form of the database (also what the file holds).
std::string Serialize(const ClusterDb& db);
bool Parse(std::string_view text, ClusterDb& db);

// The file and its lock.
std::wstring DatabasePath();
bool DatabaseExists();
// Reads the database under the lock. ERROR_FILE_NOT_FOUND when there is none.
DWORD ReadDatabase(ClusterDb& db);
// Reads, lets `change` modify, and writes back when it answers 0; the whole
// round holds the lock. A missing database is ERROR_FILE_NOT_FOUND unless
// `create` is set.
DWORD UpdateDatabase(const std::function<DWORD(ClusterDb&)>& change, bool create = false);
// Removes the file.
DWORD DeleteDatabase();

std::wstring LocalComputerName();
std::string ToUtf8(std::wstring_view w);
std::wstring FromUtf8(std::string_view s);

} // namespace cvxclus
