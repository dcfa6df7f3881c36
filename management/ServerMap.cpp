// The policy server's object map and script replacements.
#include "ServerMap.h"

#include "CVXConfigMemBlock.h"
#include "CVXConfigWrapper.h"
#include "CVXTaskWrapper.h"
#include "MarloCfgResource.h"

namespace {

// WinMain hands this table and its length to the module's Init, then adds the replacements before
// it registers, unregisters or serves anything. A row joins a class identifier, the resource id of
// its script and the function that creates the object.
const cvxatl::ObjectEntry kObjectMap[] = {
    {&CLSID_CVXConfigWrapper, IDR_CVXCONFIGWRAPPER, &cvxatl::CreateAggregatable<CCVXConfigWrapper>},
    // Registered, but made only by the wrapper.
    {&CLSID_NULL, IDR_CVXCONFIGMEMBLOCK, nullptr},
    {&CLSID_CVXTaskWrapper, IDR_CVXTASKWRAPPER, &cvxatl::CreateAggregatable<CCVXTaskWrapper>},
};

}  // namespace

const cvxatl::ObjectEntry* MarloCfgObjectMap() { return kObjectMap; }
// Derived from the array, so an added row is counted without further changes.
size_t MarloCfgObjectMapSize() { return sizeof kObjectMap / sizeof kObjectMap[0]; }

void AddMarloCfgReplacements(cvxatl::Module& module)
{
    module.AddReplacement(L"APPID", cvxatl::GuidText(APPID_MarloCfg));
    module.AddReplacement(L"CLSID_WRAPPER", cvxatl::GuidText(CLSID_CVXConfigWrapper));
    // The memory block's real identifier is supplied here, since its row in the map holds
    // CLSID_NULL.
    module.AddReplacement(L"CLSID_MEMBLOCK", cvxatl::GuidText(CLSID_CVXConfigMemBlock));
    module.AddReplacement(L"CLSID_TASKWRAPPER", cvxatl::GuidText(CLSID_CVXTaskWrapper));
    module.AddReplacement(L"LIBID", cvxatl::GuidText(LIBID_MarloCfgLib));
}
