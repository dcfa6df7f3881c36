// A program the test kit's tests run: "out TEXT" writes TEXT to standard
// output, "err TEXT" to standard error, "much N" writes N bytes; the last
// argument is the exit code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "out")) fputs(argv[i + 1], stdout);
        if (!strcmp(argv[i], "err")) fputs(argv[i + 1], stderr);
        if (!strcmp(argv[i], "much")) fputs(std::string(size_t(atoi(argv[i + 1])), 'x').c_str(), stdout);
        fflush(stdout);
        fflush(stderr);
    }
    return argc % 2 == 0 ? atoi(argv[argc - 1]) : 0;
}
