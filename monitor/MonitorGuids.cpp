// The interface ids the worker uses, defined once.
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IUnknown
#include <initguid.h>

#include <mapiguid.h>
#include <mapix.h>

#include "edkmdb.h"
