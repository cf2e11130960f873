#pragma once
// What an automation client holds: it ties the client to the running dialog
// and keeps the program alive while it exists. Its interface IFenrow has no
// members.
#include "platform/RuntimeClass.h"

class CFenrowDlg;

class CFenrowDlgAutoProxy : public CObject {
    DECLARE_RUNTIME_CLASS(CFenrowDlgAutoProxy)
public:
    CFenrowDlgAutoProxy();
    ~CFenrowDlgAutoProxy() override;
    CFenrowDlgAutoProxy(const CFenrowDlgAutoProxy&) = delete;
    CFenrowDlgAutoProxy& operator=(const CFenrowDlgAutoProxy&) = delete;

    CFenrowDlg* m_pDialog = nullptr;
};
