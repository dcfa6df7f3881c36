/* Error codes of the directory API (DAPI_EVENT.dwDAPIError), shared by
   dapi.dll, the directory service and their callers; plain C so that the
   portable protocol code can use them without <windows.h>. */
#pragma once

#define DAPI_E_DSA_UNAVAILABLE 0xC00000B5u   /* service stopped or unknown server */
#define DAPI_E_INVALID_PARAMETER 0xC00000B6u
#define DAPI_E_PROTOCOL 0xC00000B7u          /* the service refused a malformed request */
#define DAPI_E_NO_MEMORY 0xC00000B8u
#define DAPI_E_WRITE_FAILED 0xC00000B9u      /* the directory database could not be saved */
#define DAPI_E_NO_OBJECT 0xC0000120u
#define DAPI_E_CLASS_MISMATCH 0xC0000121u
#define DAPI_E_OBJECT_EXISTS 0xC0000122u
#define DAPI_E_NO_PARENT 0xC0000123u
#define DAPI_E_HAS_CHILDREN 0xC0000124u
#define DAPI_E_NO_NAME 0xC0000125u
#define DAPI_E_NO_CLASS 0xC0000126u
#define DAPI_E_BAD_VALUE 0xC0000127u
#define DAPI_E_FILE 0xC0000130u
#define DAPI_E_IMPORT_LINE 0xC0000131u
