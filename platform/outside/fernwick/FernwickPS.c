/* FernwickPS.dll: the proxies and stubs of Fernwick's three interfaces, which
   widl generates from Fernwick.idl; both the object's process and its clients
   load it through the interfaces' ProxyStubClsid32. The toolchain's headers
   declare rpcrt4's IUnknown proxies for C++ only, so they are declared here. */
#include <objbase.h>

HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid, void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

#include "Fernwick_p.c"
