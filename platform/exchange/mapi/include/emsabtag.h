// The directory's properties of address-book entries beyond MAPI's own, as
// the address book supplies them (property ids the directory defines).
// The _A forms are the 8-bit string tags the product reads.
#pragma once
#include <windows.h>
#include <mapidefs.h>

#define PR_EMS_AB_HOME_MDB_A PROP_TAG(PT_STRING8, 0x8006)
#define PR_EMS_AB_HOME_MTA_A PROP_TAG(PT_STRING8, 0x8007)
#define PR_EMS_AB_PROXY_ADDRESSES_A PROP_TAG(PT_MV_STRING8, 0x800F)
#define PR_EMS_AB_OBJ_DIST_NAME_A PROP_TAG(PT_STRING8, 0x803C)
#define PR_EMS_AB_EXTENSION_DATA PROP_TAG(PT_MV_BINARY, 0x80A8)
