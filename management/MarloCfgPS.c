/* MarloCfgPS.dll: the proxies and stubs of the policy server's interfaces,
   which widl generates from MarloCfg.idl; the plug-in's process and the
   server load it through the interfaces' ProxyStubClsid32. The toolchain's
   headers declare rpcrt4's IUnknown proxies for C++ only, so they are
   declared here. */
#include <objbase.h>

HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid, void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

#include "MarloCfg_p.c"
