// Plays a program that runs until it is ended (at most two minutes). Tests
// copy it under the name of the program they need to see running.
#include <windows.h>

int main()
{
    Sleep(120000);
    return 0;
}
