/*
 * Keeps a process-wide map from class name to run-time class record, so that objects can be
 * created from a name alone. CClassRegistrar objects fill the map; lookups and listings read it
 * under the same mutex. Kinship is tested separately, by following the base pointers in the
 * records.
 */
#include "Object.h"

#include "Trace.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Holds plain pointers and owns no record, so a registered record must outlive its use through the
// map.
struct Registry
{
    std::mutex mutex;
    std::map<std::string, const CRuntimeClass*> byName;
};

// Function-local: registrars in other translation units may run before any
// namespace-scope object of this one is constructed.
Registry& TheRegistry()
{
    static Registry r;
    return r;
}

} // namespace

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr, &typeid(CObject)};

void CObject::Serialize(CArchive&) {}

CObject* CRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    // The walk starts at this, so a class counts as derived from itself; it ends after the record
    // with a null base.
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return true;
    return false;
}

const CRuntimeClass* CRuntimeClass::FromName(const std::string& className)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.byName.find(className);
    return it == r.byName.end() ? nullptr : it->second;
}

CObject* CRuntimeClass::CreateObject(const std::string& className)
{
    // FromName has released the mutex by now, so the constructor run below may itself use the
    // registry.
    const CRuntimeClass* c = FromName(className);
    return c ? c->CreateObject() : nullptr;
}

std::vector<const CRuntimeClass*> CRuntimeClass::RegisteredClasses()
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::vector<const CRuntimeClass*> all;
    for (const auto& [name, cls] : r.byName)
        all.push_back(cls);
    return all;
}

CClassRegistrar::CClassRegistrar(const CRuntimeClass* cls)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto [it, added] = r.byName.emplace(cls->m_lpszClassName, cls);
    if (!added && it->second != cls)
        Trace("CClassRegistrar: class %s registered twice, the first one stays\n", cls->m_lpszClassName);
}
