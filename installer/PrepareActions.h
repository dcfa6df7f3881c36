// The checks of CVXI_SetupInstall, CVXI_CreateConfig2 and CVXI_Validate
// around the set-up archive: each returns 0 or the installer code that ends
// the action (1602 when the user declined). Installer thread only.
#pragma once

#include <afx.h>
#include <msi.h>
#include <msiquery.h>

// The cluster roles, the installed test, the configuration file, the store
// hot fixes, the private store, the server's names and the agent's session,
// the installing user (a progress window shows the steps); *pbFresh TRUE
// when a new installation goes on to the upgrade step and the archive
// (FALSE: removal, preselected or maintenance).
UINT GatherSetupInformation(MSIHANDLE hInstall, BOOL* pbFresh);
// On a cluster's active node, the install and shared folders for their disks.
UINT CheckSetupFolders();
// The service account found among the site's accounts and its password
// proved; SERVICE_USER_VALIDATED only for a proved one. TRUE when verified
// (the Server then holds the account).
BOOL VerifyServiceAccount(MSIHANDLE hInstall);
// A maintenance run: the shared folder of the cluster, the store hot fixes,
// the server's names and the agent's session, the policy server's run-as
// account verified as the service account.
UINT MaintenanceAccount(MSIHANDLE hInstall);
// CVXI_CreateConfig2's questions: a cluster's removal order, the restart
// of the store when it is patched or the ESE swap is in force.
UINT CreateConfigQuestions();
// CVXI_Validate: the set-up archive is this server's (or its virtual
// server's); the folders and the private store.
UINT ValidateArchiveName();
UINT ValidateServer();
