// The console's half of CSettings: the reset after another server was
// chosen, with its message box.
#include "ScanSettings.h"

#include "resource.h"

void CSettings::ResetSelection()
{
    AfxMessageBox(IDS_RESET_SELECTION, MB_OK | MB_ICONINFORMATION);
    m_dwSelection &= kSelectOperationBits;
    DeleteScanObjects();
    m_ObjectNames.RemoveAll();
}
