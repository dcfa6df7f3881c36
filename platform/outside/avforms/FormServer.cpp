// The form server of one of the product's MAPI forms, as far as the set-up
// relies on it: a program whose version resource the installer reads into
// the form's description. No client of this system opens the forms, so the
// program serves nothing: it ends at once with exit code 0.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
