// Objects over the module: a stand-alone object and an aggregated one hold
// one module lock while they live, answer the interfaces of their map, and
// an aggregated object's interfaces count on the outer object.
#include "cvxatl/Object.h"

#include <gtest/gtest.h>

namespace {

cvxatl::Module g_module;

class CThing : public cvxatl::ObjectRoot, public IPersist {
public:
    BEGIN_COM_MAP(CThing)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()

    STDMETHOD(GetClassID)(CLSID* p) override
    {
        *p = CLSID_NULL;
        return S_OK;
    }
    void FinalRelease() { ++s_finalReleases; }
    static int s_finalReleases;
};
int CThing::s_finalReleases = 0;

// An outer object that only counts.
class Outer final : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    ULONG refs = 1;
};

}  // namespace

TEST(ComObjects, HoldTheModuleAndAnswerTheirMap)
{
    IPersist* p = nullptr;
    ASSERT_EQ(cvxatl::CreateAggregatable<CThing>(nullptr, IID_IPersist, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(g_module.GetLockCount(), 1);
    IUnknown* unk = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    void* none = &none;
    EXPECT_EQ(p->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(CThing::s_finalReleases, 1);
    EXPECT_EQ(g_module.GetLockCount(), 0);
    EXPECT_EQ(cvxatl::CreateAggregatable<CThing>(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(g_module.GetLockCount(), 0);
}

TEST(ComObjects, AggregatedObjectsCountOnTheOuterObject)
{
    Outer outer;
    void* none = nullptr;
    EXPECT_EQ(cvxatl::CreateAggregatable<CThing>(&outer, IID_IPersist, &none), CLASS_E_NOAGGREGATION);
    IUnknown* inner = nullptr;
    ASSERT_EQ(cvxatl::CreateAggregatable<CThing>(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(g_module.GetLockCount(), 1);
    IPersist* p = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer object's
    p->AddRef();
    EXPECT_EQ(outer.refs, 3u);
    p->Release();
    p->Release();
    EXPECT_EQ(outer.refs, 1u);
    const int before = CThing::s_finalReleases;
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(CThing::s_finalReleases, before + 1);
    EXPECT_EQ(g_module.GetLockCount(), 0);
}
