/*
 * Converts between a QPrinter's settings and the stored printer blob, and sets up the printer a
 * page prints on. Reading runs from ApplyPagePrinter through ApplyPrinterBlob, which splits the
 * blob, checks the name block and only then touches the printer. Writing runs the other way:
 * MakeDevMode and MakeDevNames build the two blocks and JoinPrinterBlob packs them. Bytes are read
 * and written one at a time at fixed offsets, so neither the host's byte order nor its struct
 * padding matters. The remaining functions deal with paper size, the default print file name and
 * the size of raw blocks in memory.
 */
#include "PrinterBlob.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cstring>

namespace {

constexpr int DEVMODE_SIZE = 156;
// Byte offsets into the ANSI DEVMODE. The bits below say which of these fields hold a value, and
// ApplyPrinterBlob ignores a field whose bit is clear.
constexpr int DM_DEVICENAME = 0, DM_SIZE = 36, DM_DRIVEREXTRA = 38, DM_FIELDS = 40, DM_ORIENTATION_AT = 44,
              DM_PAPERSIZE_AT = 46, DM_COPIES_AT = 54, DM_COLOR_AT = 60;
constexpr std::uint32_t DM_ORIENTATION = 0x1, DM_PAPERSIZE = 0x2, DM_COPIES = 0x100, DM_COLOR = 0x800;
constexpr int DMPAPER_LETTER = 1, DMPAPER_A4 = 9;

// The top byte is widened to unsigned before its shift; as an int, a value of 0x80 or more would
// run into the sign bit.
std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

// The two length words take 8 bytes, so each length is compared with what remains after them;
// subtracting from size instead of adding to n keeps a huge length from wrapping round. With size
// 20 and n = 8, the second length is read at byte 12 and m may be at most 4. Bytes after the
// second block are accepted, and the outputs are written only once both lengths fit.
bool SplitPrinterBlob(const std::uint8_t* blob, int size, Bytes* devMode, Bytes* devNames)
{
    if (!blob || size < 8)
        return false;
    const std::uint32_t n = Get32(blob);
    if (n > static_cast<std::uint32_t>(size) - 8)
        return false;
    const std::uint32_t m = Get32(blob + 4 + n);
    if (m > static_cast<std::uint32_t>(size) - 8 - n)
        return false;
    if (devMode)
        devMode->assign(blob + 4, blob + 4 + n);
    if (devNames)
        devNames->assign(blob + 8 + n, blob + 8 + n + m);
    return true;
}

// The inverse of SplitPrinterBlob. A 156-byte DEVMODE and 27 bytes of names give 191 bytes: the
// second length at 160, the names from 164.
Bytes JoinPrinterBlob(const Bytes& devMode, const Bytes& devNames)
{
    Bytes blob(8 + devMode.size() + devNames.size());
    Put32(blob.data(), static_cast<std::uint32_t>(devMode.size()));
    std::copy(devMode.begin(), devMode.end(), blob.begin() + 4);
    Put32(blob.data() + 4 + devMode.size(), static_cast<std::uint32_t>(devNames.size()));
    std::copy(devNames.begin(), devNames.end(), blob.begin() + 8 + static_cast<long>(devMode.size()));
    return blob;
}

bool ReadDevNames(const Bytes& devNames, PrinterNames* names)
{
    if (devNames.size() < 8)
        return false;
    std::string out[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t at = Get16(devNames.data() + 2 * i);
        // The four 16-bit words at the start fill bytes 0 to 7, so no name can begin before 8. The
        // search for the terminator stops at the end of the block.
        if (at < 8 || at >= devNames.size())
            return false;
        const auto* begin = devNames.data() + at;
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, devNames.size() - at));
        if (!end)
            return false;
        out[i].assign(begin, end);
    }
    if (names)
        *names = {out[0], out[1], out[2]};
    return true;
}

// Each offset is the block's size just before its name is appended, so it must be written first.
// For "winspool", "PDF" and "FILE:" the names start at 8, 17 and 21 and the block ends at 27
// bytes. Offsets are 16 bits wide, so the names together must stay well below 64 KB.
Bytes MakeDevNames(const PrinterNames& names)
{
    Bytes b(8);
    const std::string* parts[3] = {&names.driver, &names.device, &names.port};
    for (int i = 0; i < 3; ++i) {
        Put16(b.data() + 2 * i, static_cast<std::uint16_t>(b.size()));
        b.insert(b.end(), parts[i]->begin(), parts[i]->end());
        b.push_back(0);
    }
    Put16(b.data() + 6, 0);
    return b;
}

Bytes MakeDevMode(const QPrinter& printer, const Bytes& base)
{
    // A base shorter than the fixed part is dropped for a zeroed block, which then needs its own
    // version and size words below. A full base keeps its header and its driver extra.
    Bytes dm = base.size() >= DEVMODE_SIZE ? base : Bytes(DEVMODE_SIZE, 0);
    std::memset(dm.data() + DM_DEVICENAME, 0, 32);
    // At most 31 of the 32 cleared bytes are filled, so the name stays terminated. A longer queue
    // name survives in the DEVNAMES block, which ApplyPrinterBlob prefers.
    const QByteArray name = printer.printerName().toUtf8().left(31);
    std::memcpy(dm.data() + DM_DEVICENAME, name.constData(), static_cast<std::size_t>(name.size()));
    if (base.size() < DEVMODE_SIZE) {
        Put16(dm.data() + 32, 0x0401);
        Put16(dm.data() + DM_SIZE, DEVMODE_SIZE);
        Put16(dm.data() + DM_DRIVEREXTRA, 0);
    }
    // The bits are added to those of the base, so fields not mapped here stay marked as valid.
    Put32(dm.data() + DM_FIELDS, Get32(dm.data() + DM_FIELDS) | DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR);
    Put16(dm.data() + DM_ORIENTATION_AT, printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1);
    const QPageSize::PageSizeId id = printer.pageLayout().pageSize().id();
    // Without a base, any other paper leaves code 0 here, which ApplyPrinterBlob passes over,
    // keeping the printer's own paper.
    if (id == QPageSize::A4 || id == QPageSize::Letter)
        Put16(dm.data() + DM_PAPERSIZE_AT, id == QPageSize::A4 ? DMPAPER_A4 : DMPAPER_LETTER);
    Put16(dm.data() + DM_COPIES_AT, static_cast<std::uint16_t>(std::clamp(printer.copyCount(), 1, 9999)));
    Put16(dm.data() + DM_COLOR_AT, printer.colorMode() == QPrinter::Color ? 2 : 1);
    return dm;
}

// Both blocks are checked before the first setter runs, so a false return leaves the printer as it
// was. A DEVMODE shorter than 156 bytes is skipped without failing, and the names still apply.
bool ApplyPrinterBlob(const std::uint8_t* blob, int size, QPrinter& printer, PrinterNames* namesOut)
{
    Bytes dm, dn;
    if (!SplitPrinterBlob(blob, size, &dm, &dn))
        return false;
    PrinterNames names;
    if (!dn.empty() && !ReadDevNames(dn, &names))
        return false;
    if (dm.size() >= DEVMODE_SIZE) {
        const std::uint32_t fields = Get32(dm.data() + DM_FIELDS);
        // Used when there is no DEVNAMES block or its device is empty. The field may fill all 32
        // bytes without a terminator, so the search is bounded.
        if (names.device.empty()) {
            const auto* p = dm.data() + DM_DEVICENAME;
            names.device.assign(p, std::find(p, p + 32, 0));
        }
        if (fields & DM_ORIENTATION)
            printer.setPageOrientation(Get16(dm.data() + DM_ORIENTATION_AT) == 2 ? QPageLayout::Landscape
                                                                               : QPageLayout::Portrait);
        if (fields & DM_PAPERSIZE) {
            const int paper = Get16(dm.data() + DM_PAPERSIZE_AT);
            if (paper == DMPAPER_A4)
                printer.setPageSize(QPageSize(QPageSize::A4));
            else if (paper == DMPAPER_LETTER)
                printer.setPageSize(QPageSize(QPageSize::Letter));
        }
        if (fields & DM_COPIES)
            printer.setCopyCount(std::clamp<int>(Get16(dm.data() + DM_COPIES_AT), 1, 9999));
        if (fields & DM_COLOR)
            printer.setColorMode(Get16(dm.data() + DM_COLOR_AT) == 2 ? QPrinter::Color : QPrinter::GrayScale);
    }
    // The port decides first: with "FILE" in it the device name is not set as a queue, since it
    // may be only a label such as "PDF".
    if (names.port.find("FILE") != std::string::npos)
        printer.setOutputFormat(QPrinter::PdfFormat);
    else if (!names.device.empty())
        printer.setPrinterName(QString::fromUtf8(names.device.c_str()));
    if (namesOut)
        *namesOut = names;
    return true;
}

Bytes MakePrinterBlob(const QPrinter& printer, const std::string& port)
{
    PrinterNames names{"winspool", printer.printerName().toStdString(), port};
    return JoinPrinterBlob(MakeDevMode(printer), MakeDevNames(names));
}

bool NoPrinterQueue() { return QPrinterInfo::availablePrinterNames().isEmpty(); }

Bytes PdfPrinterBlob(const QPrinter& pdf)
{
    return JoinPrinterBlob(MakeDevMode(pdf), MakeDevNames({"winspool", "PDF", "FILE:"}));
}

bool ApplyPagePrinter(const std::uint8_t* blob, int size, QPrinter& printer, PrinterNames* namesOut)
{
    PrinterNames names;
    bool toPdf = false;
    if (size > 0) {
        // The stored settings go on first, so paper, orientation, copies and colour are kept even
        // when the output is switched to PDF below.
        if (!ApplyPrinterBlob(blob, size, printer, &names))
            return false;
        // a queue stored on another computer, here where there is none
        toPdf = names.port.find("FILE") == std::string::npos && NoPrinterQueue();
    } else {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull()) {
            toPdf = true;
        } else {
            printer.setPrinterName(info.printerName());
            names.device = info.printerName().toStdString();
        }
    }
    // The names are rewritten too, so a caller that tests the port sees file output, just as with
    // a blob from PdfPrinterBlob.
    if (toPdf) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        names.device = "PDF";
        names.port = "FILE:";
    }
    if (namesOut)
        *namesOut = names;
    return true;
}

std::string PrintFileBesideSurvey(const std::string& surveyPath)
{
    std::string survey = surveyPath;
    const auto slash = survey.find_last_of("/\\");
    const auto dot = survey.rfind('.');
    // Only a dot past the first character of the file name starts an extension. "/data.v2/Bay"
    // keeps its folder's dot, and "/data/.bay" gives "/data/.bay-page.pdf".
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1))
        survey.erase(dot);
    if (survey.empty() || survey.back() == '/' || survey.back() == '\\')
        return {};
    return survey + "-page.pdf";
}

void FitPrinterToPaper(QPrinter& printer, double widthMm, double heightMm)
{
    // Written as negations so that NaN is turned away along with zero and negative sizes.
    if (!(widthMm > 0) || !(heightMm > 0))
        return;
    // Named the standard size it matches (A4, Letter), so a queue knows its tray.
    const QPageSize paper(QSizeF(std::min(widthMm, heightMm), std::max(widthMm, heightMm)), QPageSize::Millimeter);
    // Full page mode must come before the margins: in standard mode Qt holds them to the printer's
    // minimum, and zero could be refused. The size is given upright and turned by the orientation,
    // so 297 x 210 becomes A4 landscape; a square sheet counts as portrait.
    printer.setFullPage(true);
    printer.setPageSize(paper);
    printer.setPageOrientation(widthMm > heightMm ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QSizeF PaperSizeMm(const QPrinter& printer)
{
    return printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
}

// No length comes with the pointer, so the caller must have at least the 40 bytes up to the end of
// the driver-extra word readable.
int DevModeSize(const void* devMode)
{
    if (!devMode)
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(devMode);
    return Get16(p + DM_SIZE) + Get16(p + DM_DRIVEREXTRA);
}

int DevNamesSize(const void* devNames, int limit)
{
    if (!devNames)
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(devNames);
    // The names may lie in any order, so the size is one past the furthest terminator. Offsets 8,
    // 17 and 21 with terminators at 16, 20 and 26 give 27.
    int end = 8;
    for (int i = 0; i < 3; ++i) {
        const int at = Get16(p + 2 * i);
        if (at < 8 || at >= limit)
            return 0;
        const void* z = std::memchr(p + at, 0, static_cast<std::size_t>(limit - at));
        if (!z)
            return 0;
        end = std::max(end, static_cast<int>(static_cast<const std::uint8_t*>(z) - p) + 1);
    }
    return end;
}
