// Exits with the code given as its first argument, to show that the runner
// hands a program's exit code back to the caller; "crash" writes through a
// null pointer instead, to show that a crash ends the run at once.
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
