// Setting up a cluster database for tests and the demo: a cluster with this
// computer as its node, groups, resources with properties and dependencies,
// and the "ClusSvc" service that marks this computer as a running node.
// Used by clusterctl.exe and linked by tests that need a cluster.
#pragma once
#include "ClusterDb.h"

namespace cvxclus {

// Creates the database (cluster name, this computer as first node, then
// `moreNodes`), registers "ClusSvc" and starts it. An existing database
// is replaced.
DWORD CreateCluster(const std::wstring& clusterName, const std::vector<std::wstring>& moreNodes = {});
// Deletes the database, stops and deletes "ClusSvc": no cluster any more.
DWORD DestroyCluster();

DWORD AddNode(const std::wstring& node);
// A group owned by `owner` (this computer when empty).
DWORD AddGroup(const std::wstring& group, const std::wstring& owner = {});
DWORD SetGroupOwner(const std::wstring& group, const std::wstring& owner);
// An offline resource of any type in a group.
DWORD AddResource(const std::wstring& name, const std::wstring& type, const std::wstring& group);
// Typed shortcuts: a "Generic Service" for a service, a "Network Name"
// answering to `netName`, a "Physical Disk" with its partitions ("X:").
DWORD AddServiceResource(const std::wstring& name, const std::wstring& group, const std::wstring& service);
DWORD AddNetworkNameResource(const std::wstring& name, const std::wstring& group, const std::wstring& netName);
DWORD AddDiskResource(const std::wstring& name, const std::wstring& group, const std::vector<std::wstring>& drives);
DWORD SetResourceProperty(const std::wstring& resource, bool privateProp, Property p);
DWORD AddDependency(const std::wstring& resource, const std::wstring& dependsOn);
// Sets the kept state without acting (for a disk or name already "online").
DWORD SetResourceState(const std::wstring& resource, DWORD state);

// Registers and starts "ClusSvc" (its program is clussvc.exe in the system
// folder, or beside the calling module); StopClusterService stops it.
DWORD StartClusterService();
DWORD StopClusterService();

} // namespace cvxclus
