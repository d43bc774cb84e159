#pragma once
// Run-time class records and creation by class name, for archive persistence.
//
//   class CFoo : public CObject { DECLARE_SERIAL(CFoo) ... };   // in the header
//   IMPLEMENT_SERIAL(CFoo, CObject, 1)                           // in one .cpp
//
// IMPLEMENT_SERIAL (and IMPLEMENT_DYNCREATE) registers the class from a static initialiser; the core library
// is linked whole so that registration survives for classes nobody names.
#include "WinTypes.h"

#include <string>
#include <typeinfo>
#include <vector>

class CArchive;
class CObject;

struct CRuntimeClass
{
    const char* m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;                        // 0xFFFF: the class cannot be archived
    CObject* (*m_pfnCreateObject)();       // nullptr: not creatable by name
    const CRuntimeClass* m_pBaseClass;     // nullptr only for CObject
    const std::type_info* m_pTypeInfo;     // catches a subclass that forgot its own macros

    CObject* CreateObject() const;         // nullptr when not creatable
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    bool IsSerializable() const { return m_pfnCreateObject != nullptr && m_wSchema != 0xFFFF; }

    // The registry of creatable classes (exact, case-sensitive names).
    static const CRuntimeClass* FromName(const std::string& className);
    static CObject* CreateObject(const std::string& className);
    static std::vector<const CRuntimeClass*> RegisteredClasses();
};

// Registers a class for creation by name; used by IMPLEMENT_SERIAL.
struct CClassRegistrar
{
    explicit CClassRegistrar(const CRuntimeClass* cls);
};

class CObject
{
public:
    static const CRuntimeClass classCObject;

    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    virtual void Serialize(CArchive& ar);

    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
    bool IsSerializable() const { return GetRuntimeClass()->IsSerializable(); }

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                                                                                 \
public:                                                                                                             \
    static const CRuntimeClass class##class_name;                                                                   \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, wSchema, pfnNew)                                       \
    const CRuntimeClass class_name::class##class_name = {#class_name,          sizeof(class_name),                  \
                                                         (wSchema),            (pfnNew),                            \
                                                         RUNTIME_CLASS(base_class_name), &typeid(class_name)};      \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                              \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, 0xFFFF, nullptr)

// Creatable by class name but never archived (documents and the like). The
// class must be default-constructible; IMPLEMENT_DYNCREATE belongs in its namespace.
#define DECLARE_DYNCREATE(class_name)                                                                               \
    DECLARE_DYNAMIC(class_name)                                                                                     \
    static CObject* CreateObject();

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                                            \
    CObject* class_name::CreateObject() { return new class_name; }                                                  \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, 0xFFFF, class_name::CreateObject)                          \
    static const CClassRegistrar varnokRegister_##class_name(RUNTIME_CLASS(class_name));

// The class must be default-constructible (the constructor may be protected).
// IMPLEMENT_SERIAL belongs in the namespace of the class.
#define DECLARE_SERIAL(class_name)                                                                                  \
    DECLARE_DYNAMIC(class_name)                                                                                     \
    static CObject* CreateObject();                                                                                 \
    friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                                                      \
    CObject* class_name::CreateObject() { return new class_name; }                                                  \
    IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, wSchema, class_name::CreateObject)                          \
    static const CClassRegistrar varnokRegister_##class_name(RUNTIME_CLASS(class_name));                            \
    [[maybe_unused]] CArchive& operator>>(CArchive& ar, class_name*& pOb)                                           \
    {                                                                                                               \
        pOb = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name)));                                   \
        return ar;                                                                                                  \
    }
