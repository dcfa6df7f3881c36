// The store interface ids the service uses, defined once.
#include <windows.h>
#include <mapidefs.h>
#include <initguid.h>

#include "edkmdb.h"
