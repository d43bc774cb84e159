#include "Printer.h"

#include "platform/Archive.h"

#include <memory>

IMPLEMENT_SERIAL(CPrinterTrace, CObject, 1)
IMPLEMENT_SERIAL(CPrinterSlot, CObject, 1)

namespace {

// Object arrays of value elements: each element is written as a tagged object;
// reading copies each new object into the list and lets it go, so a stream
// that refers to one twice is refused (badIndex).
template <class T>
void StoreObjectArray(CArchive& ar, const std::vector<T>& list)
{
    ar.WriteCount(static_cast<DWORD>(list.size()));
    for (const T& element : list)
        ar.WriteObject(&element);
}

template <class T>
void LoadObjectArray(CArchive& ar, std::vector<T>& list, const CRuntimeClass* cls)
{
    const DWORD n = ar.ReadCount();
    list.clear();
    for (DWORD i = 0; i < n; ++i) {
        CObject* read = ar.ReadObject(cls);
        if (!read || ar.LastReadWasReference())
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        std::unique_ptr<T> element(static_cast<T*>(read));
        ar.ForgetLoadedObject(read);
        list.push_back(*element);
    }
}

} // namespace

void CPrinterTrace::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 2 << channel << index << factor << name << type << formula;
        return;
    }
    const int version = LoadRecordVersion(ar, 1, 2);
    ar >> channel >> index >> factor >> name;
    if (version >= 2)
        ar >> type >> formula;
}

void CPrinterSlot::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 2 << scale << width << firstColumn << index << high << low << centre;
        StoreObjectArray(ar, traces);
        return;
    }
    const int version = LoadRecordVersion(ar, 1, 2);
    ar >> scale >> width >> firstColumn >> index;
    if (version >= 2)
        ar >> high >> low >> centre;
    LoadObjectArray(ar, traces, RUNTIME_CLASS(CPrinterTrace));
}

void CPrinter::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_rememberedScaling;
        StoreObjectArray(ar, m_slots);
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_rememberedScaling;
    LoadObjectArray(ar, m_slots, RUNTIME_CLASS(CPrinterSlot));
}
