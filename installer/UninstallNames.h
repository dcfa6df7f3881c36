// The removal record "Uninstll.ini": its file name, sections and keys, as
// the installation writes them and the removal reads them. Numbered keys are
// formats filled with the entry's number (from 1; "Server%d" from 0).
#pragma once

#define CVX_UNINSTALL_FILE "Uninstll.ini"

#define CVX_UNINST_SERVERS "SERVERS"
#define CVX_UNINST_PERMISSIONS "PERMISSIONS"
#define CVX_UNINST_ORGFORMS "ORGANIZATION FORMS"
#define CVX_UNINST_QUARANTINE "QUARANTINE"
#define CVX_UNINST_FILES "FILES"
#define CVX_UNINST_DIRECTORIES "DIRECTORIES"
#define CVX_UNINST_CLUSTERFILES "SHAREDCLUSTERFILES"
#define CVX_UNINST_CLUSTERDIRS "SHAREDCLUSTERDIRECTORIES"
// The logon rights the installation gave the service account (it had none
// of them before): the right's name as the key, the account as the value.
#define CVX_UNINST_RIGHTS "LOGON RIGHTS"
#define CVX_UNINST_SERVICE_LOGON "SeServiceLogonRight"
#define CVX_UNINST_BATCH_LOGON "SeBatchLogonRight"

#define CVX_UNINST_COUNT "Count"
#define CVX_UNINST_SERVER_N "Server%d"
#define CVX_UNINST_SITE_N "Site%d"
#define CVX_UNINST_ROLE_N "Role%d"
#define CVX_UNINST_UNIT_N "Unit%d"
#define CVX_UNINST_ACCOUNT_N "Account%d"
#define CVX_UNINST_ORGANIZATION "Organization"
#define CVX_UNINST_EXISTS "Exists"
#define CVX_UNINST_FORM_N "Form%d"
#define CVX_UNINST_TYPE "Type"
#define CVX_UNINST_DIRCOUNT "DirCount"
#define CVX_UNINST_DIR_N "Dir%d"
#define CVX_UNINST_QTINE_DATABASE "Quarantine Database"
// The quarantine folder itself, recorded with the folders made for it: the
// removal needs it once the set-up archive is gone.
#define CVX_UNINST_QTINE_DIRECTORY "Quarantine Directory"
#define CVX_UNINST_FILECOUNT "FileCount"
#define CVX_UNINST_FILE_N "File%d"

#define CVX_UNINST_YES "Yes"
#define CVX_UNINST_NO "No"
#define CVX_UNINST_TYPE_DIRECTORY "Quarantine Directory"
#define CVX_UNINST_TYPE_DATABASE "Quarantine Database"
#define CVX_UNINST_TYPE_FOLDER "Quarantine Folder"
