// The application object the set-up's routines reach, for tests that link
// them directly (the DLL has its own).
#include "CvxSetupApp.h"

CCvxSetupApp theApp;
