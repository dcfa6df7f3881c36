// Mirlo32.exe: the scanning service program's one application object (its
// class and sequences are in App.cpp and the files beside it).
#include "Mirlo32.h"

CMirlo32App theApp;
