/*
 * Decides whether an object's class is, or derives from, another by following the static records
 * from derived to base and comparing their addresses, never their names.
 */
#include "platform/RuntimeClass.h"

const CRuntimeClass CObject::classCObject{"CObject", nullptr};

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    for (const CRuntimeClass* cls = this; cls != nullptr; cls = cls->m_pBaseClass) {
        if (cls == base)
            return true;
    }
    return false;
}

const CRuntimeClass* CObject::GetRuntimeClass() const
{
    return RUNTIME_CLASS(CObject);
}

bool CObject::IsKindOf(const CRuntimeClass* cls) const
{
    return cls != nullptr && GetRuntimeClass()->IsDerivedFrom(cls);
}
