#pragma once
// What a view inside an MDI document frame answers about that frame, once for
// the chart and the map view: View is the view (a QWidget), Link the interface
// through which the core asks it. UI thread only.
#include "display/WndPlacement.h"

template <class View, class Link>
class CDocumentFrameView : public Link
{
public:
    bool HasDocument() const override { return ViewHasDocumentFrame(Self()); }
    bool GetScreenRect(WndRect& rect) const override
    {
        rect = ViewScreenRect(Self());
        return true;
    }
    bool GetFramePlacement(WindowPlacementRecord& placement) const override
    {
        return GetDocumentFramePlacement(Self(), placement);
    }

private:
    const View* Self() const { return static_cast<const View*>(this); }
};
