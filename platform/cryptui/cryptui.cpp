// The CryptUI entry points: they check the caller's structure, gather the certificates and run
// the Qt dialogs modally.
#include "dialogs.h"

#include <win32/cryptui.h>
#include <win32/codepage.h>
#include <win32/errors.h>

#include <QApplication>
#include <QWidget>

#include <string>

namespace {

QWidget* OwnerOf(HWND window) {
    if (window == nullptr) return nullptr;
    return QWidget::find(static_cast<WId>(reinterpret_cast<uintptr_t>(window)));
}

QString Wide(LPCWSTR text) { return text != nullptr ? QString::fromWCharArray(text) : QString(); }

// Text in the thread's ANSI code page.
QString Ansi(LPCSTR text) {
    if (text == nullptr || *text == 0) return QString();
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1) return QString();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    return QString::fromWCharArray(wide.c_str());
}

}  // namespace

extern "C" PCCERT_CONTEXT CryptUIDlgSelectCertificateW(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW pcsc) {
    const bool multiple = pcsc != nullptr && (pcsc->dwFlags & CRYPTUI_SELECTCERT_MULTISELECT) != 0;
    if (pcsc == nullptr || pcsc->dwSize != sizeof(CRYPTUI_SELECTCERTIFICATE_STRUCTW) || pcsc->cDisplayStores == 0 ||
        pcsc->rghDisplayStores == nullptr || (multiple && pcsc->hSelectedCertStore == nullptr) ||
        QApplication::instance() == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    QVector<PCCERT_CONTEXT> certs;
    for (DWORD i = 0; i < pcsc->cDisplayStores; ++i) {
        HCERTSTORE store = pcsc->rghDisplayStores[i];
        if (store == nullptr) continue;
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
             c = CertEnumCertificatesInStore(store, c))
            certs.push_back(CertDuplicateCertificateContext(c));
    }
    PCCERT_CONTEXT result = nullptr;
    DWORD error = ERROR_CANCELLED;
    {
        ostrelcryptui::SelectCertificateDialog dialog(OwnerOf(pcsc->hwndParent), Wide(pcsc->szTitle),
                                                      Wide(pcsc->szDisplayString), certs, multiple);
        for (PCCERT_CONTEXT c : certs) CertFreeCertificateContext(c);
        if (dialog.exec() == QDialog::Accepted) {
            const QVector<PCCERT_CONTEXT> chosen = dialog.selected();
            if (!multiple && !chosen.isEmpty()) {
                result = CertDuplicateCertificateContext(chosen.front());
                error = 0;
            } else if (multiple) {
                error = 0;
                for (PCCERT_CONTEXT c : chosen)
                    if (!CertAddCertificateContextToStore(pcsc->hSelectedCertStore, c, CERT_STORE_ADD_ALWAYS, nullptr))
                        error = GetLastError();
            }
        }
    }
    SetLastError(error);
    return result;
}

extern "C" BOOL CryptUIDlgViewCertificateA(PCCRYPTUI_VIEWCERTIFICATE_STRUCTA pCertViewInfo, BOOL* pfPropertiesChanged) {
    if (pfPropertiesChanged != nullptr) *pfPropertiesChanged = FALSE;
    if (pCertViewInfo == nullptr || pCertViewInfo->dwSize != sizeof(CRYPTUI_VIEWCERTIFICATE_STRUCTA) ||
        pCertViewInfo->pCertContext == nullptr || pCertViewInfo->pCertContext->pCertInfo == nullptr ||
        (pCertViewInfo->cStores != 0 && pCertViewInfo->rghStores == nullptr) || QApplication::instance() == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    QVector<HCERTSTORE> stores;
    for (DWORD i = 0; i < pCertViewInfo->cStores; ++i) stores.push_back(pCertViewInfo->rghStores[i]);
    const QString title = Ansi(pCertViewInfo->szTitle);
    ostrelcryptui::ViewCertificateDialog dialog(OwnerOf(pCertViewInfo->hwndParent), pCertViewInfo->pCertContext, title,
                                                pCertViewInfo->dwFlags, stores,
                                                static_cast<int>(pCertViewInfo->nStartPage));
    dialog.exec();
    SetLastError(0);
    return TRUE;
}
