/*
 * Saves and restores the chart printer's settings as one versioned record, read back in exactly
 * the order it was written.
 */
#include "Printrex.h"

#include "platform/Archive.h"

void CPrintrex::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The leading 5 is the record version: a field appended here needs a higher number, also
        // in LoadRecordVersion, and its own version test below.
        ar << 5 << m_chartSpeed << m_annotationColumn10 << m_printAnnotations << m_annotationInterval << m_printMode
           << m_nModel.load() << m_nPortAddress << m_nPortIndex << m_plotSlotSeparators << m_marksOnly
           << m_latLonFormat << m_ownLabelSpacing << m_columnLabelSpacing;
        return;
    }
    const int version = LoadRecordVersion(ar, 1, 5);
    ar >> m_chartSpeed >> m_annotationColumn10 >> m_printAnnotations >> m_annotationInterval;
    // Members that an older record lacks keep their current values.
    if (version >= 2) {
        int model = 0;
        ar >> m_printMode >> model;
        // The model indexes the printer tables.
        if (model < 0 || model > 5)
            AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
        SetModel(model, true);
    }
    if (version >= 3)
        ar >> m_nPortAddress >> m_nPortIndex;
    if (version >= 4)
        ar >> m_plotSlotSeparators;
    if (version >= 5)
        ar >> m_marksOnly >> m_latLonFormat >> m_ownLabelSpacing >> m_columnLabelSpacing;
}
