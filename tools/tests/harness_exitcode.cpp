// Exits with the code given as its first argument, to show that the runner
// hands a program's exit code back to the caller.
#include <cstdlib>

int main(int argc, char** argv)
{
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
