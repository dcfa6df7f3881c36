// String ids of the set-up resource library for the registration, forms,
// add-in and cluster steps (texts in res/Steps.rc2).
#pragma once

// The organisation forms folder: name format (the LCID), comment, and the
// system-log text of a right not given (folder name, result).
#define IDS_ORG_FOLDER_NAME 2237
#define IDS_ORG_FOLDER_COMMENT 2238
#define IDS_ORG_FOLDER_RIGHTS_FAILED 2239
// A form registered already: replace it? (display name)
#define IDS_FORM_REPLACE 5229
// The administration extension: its display name (machine), the server
// object's display name, a failed extension object (result), a copied file
// (server, folder, file).
#define IDS_ADMIN_EXTENSION_NAME 5183
#define IDS_ADMIN_SERVICE_NAME 5184
#define IDS_ADMIN_EXTENSION_FAILED 2259
#define IDS_ADDIN_FILE_COPY 2262
// A file copied to the shared cluster folder (folder, file).
#define IDS_CLUSTER_FILE_COPY 5218
