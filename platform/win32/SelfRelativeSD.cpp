// Self-relative copies of absolute descriptors: Wine's MakeSelfRelativeSD
// sizes the copy by the lists marked present but copies every list the
// descriptor still points at, so a list taken away with
// SetSecurityDescriptorDacl(sd, FALSE, ...) (which leaves the pointer) is
// written past the end of the buffer it asked for, with its offset in the
// copy. Here a list not marked present is dropped before Wine copies.
#include "ImportReplace.h"

extern "C" __attribute__((used)) const int cvx_win32_anchor_selfrelative __asm__("cvx_win32_anchor_selfrelative") = 0;

namespace {

BOOL WINAPI CvxMakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsolute, PSECURITY_DESCRIPTOR pSelfRelative, LPDWORD pcb)
{
    static auto real = CvxSystemFn<decltype(&CvxMakeSelfRelativeSD)>("advapi32.dll", "MakeSelfRelativeSD");
    if (!real) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    auto* p = static_cast<SECURITY_DESCRIPTOR*>(pAbsolute);
    if (!p || (p->Control & SE_SELF_RELATIVE)) return real(pAbsolute, pSelfRelative, pcb);
    SECURITY_DESCRIPTOR copy = *p;
    if (!(copy.Control & SE_DACL_PRESENT)) copy.Dacl = nullptr;
    if (!(copy.Control & SE_SACL_PRESENT)) copy.Sacl = nullptr;
    return real(&copy, pSelfRelative, pcb);
}

}  // namespace

CVX_REPLACE_IMPORT(MakeSelfRelativeSD, 12, CvxMakeSelfRelativeSD)
