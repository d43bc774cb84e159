// The ".page" form of a page, its slots and their graphs.
#include "printlib/BaseGraph.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// Pages are saved and restored through Serialize methods that handle both directions, with the
// archive's mode choosing the branch. ReadPageFile and WritePageFile open the file and start at
// the page, which calls its slots directly; each slot then passes its graphs through the archive's
// object calls. Values carry no field names, so both branches must keep the same order and types.
// Page, slot and graph layers each begin with their own version number. Loading works on a spare
// page that is copied over the caller's once the whole read has succeeded.
IMPLEMENT_SERIAL(CBaseGraph, CObject, 1)
IMPLEMENT_SERIAL(CMagTrace, CBaseGraph, 1)
IMPLEMENT_SERIAL(CMagMarkers, CMagTrace, 1)
IMPLEMENT_SERIAL(CMagSlot, CObject, 1)
IMPLEMENT_DYNAMIC(CMagPage, CObject)

namespace {

// Written at the head of a page; loading takes 1 up to this number. A new field needs a higher
// number and a version test at its place in the load branch, as layoutName has for 3,
// printOnFlagArmed for 2, lineWidth for 4 and the uniform pen pair for 5.
constexpr int kPageVersion = 5;

// Callers go straight on to copy or index after their check, so this must not return. The
// exception ends the load in ReadPageFile, which answers -1.
[[noreturn]] void Damaged(CArchive& ar) { AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath()); }

template <std::size_t N>
void StoreText(CArchive& ar, const char (&field)[N])
{
    // strnlen stops at the end of the array, so a field filled to its last character is not read
    // beyond it.
    ar << std::string(field, strnlen(field, N));
}

// A text that does not fit its field is a damaged file, not one to cut silently.
template <std::size_t N>
void LoadText(CArchive& ar, char (&field)[N])
{
    std::string text;
    ar >> text;
    if (text.size() >= N)
        Damaged(ar);
    // The extra byte is the terminator: an 80-character field takes a text of at most 79, which
    // the size check has ensured.
    std::memcpy(field, text.c_str(), text.size() + 1);
}

void StoreRgb(CArchive& ar, const int (&rgb)[3]) { ar << rgb[0] << rgb[1] << rgb[2]; }
void LoadRgb(CArchive& ar, int (&rgb)[3]) { ar >> rgb[0] >> rgb[1] >> rgb[2]; }

} // namespace

// --- graphs

void CBaseGraph::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        StoreText(ar, m_deviceName);
        StoreText(ar, m_formula);
        StoreText(ar, m_channelName);
        ar << m_kind << m_formulaStep << m_autoStep;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        return;
    LoadText(ar, m_deviceName);
    LoadText(ar, m_formula);
    LoadText(ar, m_channelName);
    ar >> m_kind >> m_formulaStep >> m_autoStep;
}

// The base part comes first, so records nest: a marker graph holds the base version and fields,
// then the trace version and fields, then its own.
void CMagTrace::Serialize(CArchive& ar)
{
    CBaseGraph::Serialize(ar);
    if (ar.IsStoring()) {
        ar << 3;
        StoreText(ar, m_name);
        StoreText(ar, m_units);
        ar << m_scaleType << m_dataScale << m_lowerLimit << m_upperLimit << m_drawGrid << m_gridInterval;
        StoreRgb(ar, m_colour);
        ar << m_lineStyle << m_lineWidth;
        StoreRgb(ar, m_gridColour);
        ar << m_gridLineStyle << m_gridLineWidth << m_scaleFactor << m_labelWraps << m_minGraphStep;
        ar << m_drawGridLabels << m_gridLabelOffset << m_gridLabelHeight << m_gridLabelDigits;
        return;
    }
    // The member keeps the version that was read, but storing writes 3 regardless, so an older
    // trace is saved again in the newest form.
    ar >> m_traceVersion;
    if (m_traceVersion < 1 || m_traceVersion > 3)
        return;
    LoadText(ar, m_name);
    LoadText(ar, m_units);
    ar >> m_scaleType >> m_dataScale >> m_lowerLimit >> m_upperLimit >> m_drawGrid >> m_gridInterval;
    LoadRgb(ar, m_colour);
    ar >> m_lineStyle >> m_lineWidth;
    LoadRgb(ar, m_gridColour);
    ar >> m_gridLineStyle >> m_gridLineWidth >> m_scaleFactor >> m_labelWraps;
    // Older records simply end earlier. Version 1 stops at m_labelWraps and version 2 adds
    // m_minGraphStep; reading further would take the next record's bytes, so the fields they lack
    // keep their present values.
    if (m_traceVersion >= 2)
        ar >> m_minGraphStep;
    if (m_traceVersion >= 3)
        ar >> m_drawGridLabels >> m_gridLabelOffset >> m_gridLabelHeight >> m_gridLabelDigits;
}

void CMagMarkers::Serialize(CArchive& ar)
{
    CMagTrace::Serialize(ar);
    if (ar.IsStoring()) {
        ar << 1 << m_symbol << m_position << m_symbolSize << m_textWidth << m_textHeight << m_digits << m_format
           << m_minSeparation << m_printAll << m_printTime;
        return;
    }
    ar >> m_markerVersion;
    if (m_markerVersion != 1)
        return;
    ar >> m_symbol >> m_position >> m_symbolSize >> m_textWidth >> m_textHeight >> m_digits >> m_format >>
        m_minSeparation >> m_printAll >> m_printTime;
}

// --- slots

void CMagSlot::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << left << top << right << bottom << borderOn;
        StoreRgb(ar, borderColour);
        ar << borderWidth << graphCount;
        // WriteObject records the class along with the data, so loading can create a plain trace
        // or a marker graph as needed.
        for (int i = 0; i < graphCount; ++i)
            ar.WriteObject(graphs[i]);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        return;
    ar >> left >> top >> right >> bottom >> borderOn;
    LoadRgb(ar, borderColour);
    int count = 0;
    ar >> borderWidth >> count;
    // The count bounds the writes into the graphs array below, so it is checked before the present
    // graphs are deleted.
    if (count < 0 || count > MAX_GRAPHS)
        Damaged(ar);
    DeleteGraphs();
    for (int i = 0; i < count; ++i) {
        CObject* object = ar.ReadObject(RUNTIME_CLASS(CBaseGraph));
        // Each graph is owned by exactly one slot: a back-reference or an empty
        // record cannot be taken in.
        if (!object || ar.LastReadWasReference())
            Damaged(ar);
        auto* graph = static_cast<CBaseGraph*>(object);
        graph->m_slot = this;
        graphs[graphCount++] = graph;
    }
}

// --- page

void CMagPage::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << kPageVersion;
        StoreText(ar, layoutName);
        ar << paperWidth << paperHeight << leftMargin << rightMargin << bottomMargin << slotAreaTop << headerBoxBottom
           << topMargin << headerBoxLeftInset << headerBoxRightInset << footerHeight;
        ar << legendColumns << legendRows << reservedValue << headerLines;
        StoreText(ar, startTime);
        StoreText(ar, stopTime);
        StoreText(ar, startDate);
        StoreText(ar, stopDate);
        ar << timeGrid;
        StoreRgb(ar, outlineColour);
        StoreRgb(ar, gridColour);
        StoreRgb(ar, logoColour);
        StoreRgb(ar, textColour);
        ar << gridLineStyle << drawLogo << minSlotWidth << legendCounter << slotCount;
        for (int i = 0; i < slotCount; ++i)
            slots[i]->Serialize(ar);
        // Without a blob only the size 0 is written; reservedText and the print file name are left
        // out too, and the load branch skips them on the same condition.
        const int blobSize = printerBlob ? printerBlobSize : 0;
        ar << blobSize;
        if (blobSize > 0) {
            ar.Write(printerBlob, static_cast<UINT>(blobSize));
            ar << reservedText << std::string(printFileName ? printFileName : "");
        }
        ar << printOnFlagArmed << lineWidth << uniformPens << uniformPenWidth;
    } else {
        int version = 0;
        ar >> version;
        if (version >= 1 && version <= kPageVersion) {
            if (version >= 3)
                LoadText(ar, layoutName);
            ar >> paperWidth >> paperHeight >> leftMargin >> rightMargin >> bottomMargin >> slotAreaTop >>
                headerBoxBottom >> topMargin >> headerBoxLeftInset >> headerBoxRightInset >> footerHeight;
            ar >> legendColumns >> legendRows >> reservedValue >> headerLines;
            LoadText(ar, startTime);
            LoadText(ar, stopTime);
            LoadText(ar, startDate);
            LoadText(ar, stopDate);
            ar >> timeGrid;
            LoadRgb(ar, outlineColour);
            LoadRgb(ar, gridColour);
            LoadRgb(ar, logoColour);
            LoadRgb(ar, textColour);
            int count = 0;
            ar >> gridLineStyle >> drawLogo >> minSlotWidth >> legendCounter >> count;
            if (count < 0 || count > MAX_SLOTS)
                Damaged(ar);
            // New slots are appended at slotCount, so the old ones must go first for the check
            // against MAX_SLOTS to bound the array.
            RemoveAllSlots();
            for (int i = 0; i < count; ++i) {
                auto* slot = new CMagSlot;
                slot->page = this;
                slots[slotCount++] = slot; // owned before it reads, so a throw frees it
                slot->Serialize(ar);
            }
            int blobSize = 0;
            ar >> blobSize;
            if (blobSize > 0) {
                // Read in pieces: a size beyond the file's end meets the end of the
                // stream before it can claim much memory.
                std::vector<unsigned char> blob;
                while (static_cast<int>(blob.size()) < blobSize) {
                    const std::size_t at = blob.size();
                    // A blob of 150000 bytes is read as 65536, 65536 and 18928.
                    const std::size_t piece = std::min<std::size_t>(65536, static_cast<std::size_t>(blobSize) - at);
                    blob.resize(at + piece);
                    if (ar.Read(blob.data() + at, static_cast<UINT>(piece)) != piece)
                        AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetFilePath());
                }
                SetPrinterBlob(blobSize, blob.data());
                std::string fileName;
                ar >> reservedText >> fileName;
                SetPrintFileName(fileName.c_str());
            } else {
                SetPrinterBlob(0, nullptr);
            }
            if (version >= 2)
                ar >> printOnFlagArmed;
            if (version >= 4) {
                ar >> lineWidth;
                // Written as a negated range test so that a NaN, which fails both comparisons,
                // also becomes 0.
                if (!(lineWidth >= 0 && lineWidth <= 10))
                    lineWidth = 0;
            }
            if (version >= 5)
                ar >> uniformPens >> uniformPenWidth;
        }
    }
    // Done after storing as well as loading, so saving under another name renames the page; an
    // archive without a path leaves the name alone.
    const std::string path = ar.GetFilePath();
    if (!path.empty())
        pageFileName = FileNameOf(path);
}

// Returns 1 when read, 0 when the path is null or the file does not open, and -1 when reading
// throws.
int ReadPageFile(CMagPage& page, const char* path)
{
    auto loaded = std::make_unique<CMagPage>(page.paperWidth, page.paperHeight);
    // Starting from the caller's page gives fields that an older file lacks the values CopyFrom
    // brings over, instead of a new page's defaults.
    loaded->CopyFrom(page);
    try {
        CFile file;
        if (!path || !file.Open(path, CFile::modeRead))
            return 0;
        CArchive ar(&file, CArchive::load, 4096);
        loaded->Serialize(ar);
        ar.Close();
        file.Close();
    } catch (const CArchiveException& e) {
        Trace("%s does not read as a page (%d)\n", path, e.m_cause);
        return -1;
    } catch (...) {
        return -1;
    }
    // Reached only when nothing threw, so a damaged file leaves the caller's page as it was.
    // Channels are registered after the copy, when the page holds the loaded graphs.
    page.CopyFrom(*loaded);
    page.RegisterChannels();
    return 1;
}

bool WritePageFile(CMagPage& page, const char* path)
{
    try {
        CFile file;
        if (!path || !file.Open(path, CFile::modeReplace))
            return false;
        {
            CArchive ar(&file, CArchive::store, 4096);
            page.Serialize(ar);
            // Closing the archive flushes its buffer into the file, so it must come before the
            // file is closed. An exception from either close gives false.
            ar.Close();
        }
        file.Close();
        return true;
    } catch (...) {
        return false;
    }
}
