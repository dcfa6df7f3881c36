// Writes the sample message file to the path given (for readers outside
// Wine, such as msgconvert). Exit code 0 on success.
#include "MsgFileSample.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: msgfile_write PATH\n");
        return 2;
    }
    HRESULT hr = sample::Write(argv[1]);
    if (FAILED(hr)) std::fprintf(stderr, "msgfile_write: 0x%08lx\n", static_cast<unsigned long>(hr));
    return FAILED(hr) ? 1 : 0;
}
