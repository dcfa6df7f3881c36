// Resource state and control behind clusapi.dll: the state a resource shows
// (a "Generic Service" from its service's real state), online and offline
// with their dependency rules, and the resource control codes callers use.
// Callable from any thread; each step is one locked database round.
#pragma once
#include "ClusterDb.h"

namespace cvxclus {

// The state a resource shows (CLUSTER_RESOURCE_STATE values).
DWORD ShownState(const Resource& r);

// Brings a resource online after the resources it depends on; takes one
// offline after the online resources that depend on it. 0 when done,
// ERROR_IO_PENDING when the change is still under way at the pending time-out.
DWORD OnlineResource(const std::wstring& name);
DWORD OfflineResource(const std::wstring& name);

// Moves a group to a node: its online resources go offline and come online
// again under the new owner (every node of this cluster is this machine).
DWORD MoveGroup(const std::wstring& group, const std::wstring& node);

// ClusterResourceControl for one resource.
DWORD ControlResource(const std::wstring& name, DWORD code, const void* in, DWORD cbIn, void* out, DWORD cbOut,
                      DWORD* cbReturned);

// The "Name" of the "Network Name" resource this one stands on (itself included).
bool ResourceNetworkName(ClusterDb& db, const std::wstring& name, std::wstring& netName);

} // namespace cvxclus
