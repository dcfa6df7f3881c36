// IsInteg.exe: the store's integrity checker, present for its version only.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "IsInteg: integrity checks are not part of this server\n");
    return 1;
}
