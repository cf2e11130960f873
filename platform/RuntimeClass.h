#pragma once
// Run-time class records: every class that the flow looks up by class carries a
// static record with its name and its base, so that "is this object of that class
// or derived from it" can be asked without RTTI names.

struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;

    bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
public:
    static const CRuntimeClass classCObject;

    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    bool IsKindOf(const CRuntimeClass* cls) const;
};

#define RUNTIME_CLASS(name) (&name::class##name)

#define DECLARE_RUNTIME_CLASS(name)                                                                                    \
public:                                                                                                                \
    static const CRuntimeClass class##name;                                                                            \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_RUNTIME_CLASS(name, base)                                                                            \
    const CRuntimeClass name::class##name {                                                                            \
#name, RUNTIME_CLASS(base)                                                                                     \
    };                                                                                                                 \
    const CRuntimeClass* name::GetRuntimeClass() const                                                                 \
    {                                                                                                                  \
        return RUNTIME_CLASS(name);                                                                                    \
    }
