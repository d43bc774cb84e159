#pragma once
// The main frame's bar of current values, docked at the top. Its cells come with
// the chart display; for now it is an empty bar of the right place and height.
#include "platform/WinTypes.h"

#include <QDockWidget>

class QMainWindow;

class CDataBar : public QDockWidget
{
    Q_OBJECT
public:
    CDataBar();
    // parent frame, dialog template, bar style, bar identifier, option; non-zero on success
    BOOL Create(QMainWindow* parent, UINT templateId, UINT style, UINT barId, int option);
    // Shows the newest sample of the display feeding the bar (once a second).
    void UpdateValues();
    UINT GetBarId() const { return m_nBarId; }

private:
    UINT m_nBarId = 0;
};
