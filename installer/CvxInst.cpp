// The custom-action DLL's application object (the exports are in
// CustomActions.cpp).
#include "CvxSetupApp.h"

CCvxSetupApp theApp;
