// The window half of the class library (CWnd, dialogs, controls). Until it
// lands, the application classes only need CWnd to be declared.
#pragma once

class CWnd;
