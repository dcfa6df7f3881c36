// Test support: see DirectoryTestUtil.h.
#include "DirectoryTestUtil.h"

#include "TestKit.h"

std::string ComputerName() { return testkit::ComputerName(); }

// Blocks until the kit's wait ends; false means the wanted state was not confirmed.
bool TestService(const char* name, bool start)
{
    return start ? testkit::StartAndWait(name) : testkit::StopAndWait(name);
}
