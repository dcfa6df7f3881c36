// Names the configuration model shares with the other programs: registry
// keys, the server's configuration object in the directory and its
// sections, and the text file's marker.
#pragma once

#include "ProductKey.h"

#define CVX_CURRENT_EVENTS_KEY CVX_PRODUCT_KEY "\\CurrentEvents"

// "/CN=CONFIGURATION/CN=SERVERS/CN=" + server + "/CN=" + CVX_CONFIG_OBJECT_NAME
#define CVX_SERVERS_CONTAINER "/CN=CONFIGURATION/CN=SERVERS/CN="
#define CVX_CONFIG_OBJECT_NAME "ZytSAdm5"
#define CVX_CONFIG_OBJECT_CLASS "Exchange-Admin-Service"

#define CVX_SECTION_INSTALL "TRSKINSTALL"
#define CVX_SECTION_ADMIN "TRSKADMIN"
#define CVX_SECTION_NOTIFY "TRSKNTFY"
#define CVX_SECTION_OAM "TRSKMBONACCESS"
#define CVX_SECTION_OAF "TRSKFOLDONACCESS"
#define CVX_SECTION_OD "TRSKONDEMAND"
#define CVX_SECTION_SCHEDULE "TRSKSCHEDULE"
#define CVX_SECTION_TRUST "TRSKTRUST"
#define CVX_SECTION_LOG "TRSKLOG"
#define CVX_SECTION_UPDATE "TRSKUPDATE"
#define CVX_SECTION_OASUBJ "TRSKOASUBJBLOCK"
#define CVX_SECTION_ODSUBJ "TRSKODSUBJBLOCK"

#define CVX_INI_MARKER "$$CVX50E55$$"

// The scanning engine's file extensions where the product value
// "EngineExtensions" gives none ('?' matches one character); defined in
// ConfigObject.cpp.
extern const char* const g_cvxDefaultEngineExtensions[84];
