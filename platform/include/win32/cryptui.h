// The certificate dialogs of the platform layer: choosing certificates from a store and viewing
// one certificate. They are Qt dialogs in a library of their own (ostrelcryptui), so that the
// CryptoAPI core never needs Qt Widgets; they read everything through the layer's CryptoAPI
// (stores, names, properties, chains). A QApplication must exist; the dialogs are modal and
// their texts are Russian, like the operating system's own dialogs they stand in for.
//
// Owner windows: an HWND is the window identifier of a Qt window (QWidget::winId() of the
// owner's top-level widget, reinterpret_cast to HWND). A null or unknown identifier gives a
// dialog without an owner.
#pragma once

#include "win32/types.h"
#include "win32/wincrypt.h"
#include "win32/certstore.h"

// ---- Choosing certificates ----

// dwFlags of CRYPTUI_SELECTCERTIFICATE_STRUCTW: several certificates may be chosen; they are
// added to hSelectedCertStore.
#define CRYPTUI_SELECTCERT_MULTISELECT 0x00040000u

struct CRYPTUI_SELECTCERTIFICATE_STRUCTW {
    DWORD dwSize;                  // sizeof(CRYPTUI_SELECTCERTIFICATE_STRUCTW)
    HWND hwndParent;               // the owner, or null
    DWORD dwFlags;                 // 0 or CRYPTUI_SELECTCERT_MULTISELECT
    LPCWSTR szTitle;               // null: the dialog's own title
    LPCWSTR szDisplayString;       // null: the dialog's own prompt
    DWORD cDisplayStores;          // the stores whose certificates are listed
    HCERTSTORE* rghDisplayStores;
    HCERTSTORE hSelectedCertStore;  // multiple selection: receives the chosen certificates
};
typedef CRYPTUI_SELECTCERTIFICATE_STRUCTW* PCRYPTUI_SELECTCERTIFICATE_STRUCTW;
typedef const CRYPTUI_SELECTCERTIFICATE_STRUCTW* PCCRYPTUI_SELECTCERTIFICATE_STRUCTW;

// ---- Viewing a certificate ----

// dwFlags of CRYPTUI_VIEWCERTIFICATE_STRUCTA.
#define CRYPTUI_HIDE_HIERARCHYPAGE 0x00000002u
#define CRYPTUI_HIDE_DETAILPAGE 0x00000004u
// The certification path is built with the revocation of every element checked (from the
// CRLs of the stores; never from the network).
#define CRYPTUI_ENABLE_REVOCATION_CHECKING 0x00000800u

struct CRYPTUI_VIEWCERTIFICATE_STRUCTA {
    DWORD dwSize;                  // sizeof(CRYPTUI_VIEWCERTIFICATE_STRUCTA)
    HWND hwndParent;               // the owner, or null
    DWORD dwFlags;                 // CRYPTUI_* above
    LPCSTR szTitle;                // null: the dialog's own title; else in the ANSI code page
    PCCERT_CONTEXT pCertContext;   // the certificate shown
    DWORD cStores;                 // further stores where the path's certificates are looked for
    HCERTSTORE* rghStores;
    DWORD nStartPage;              // the page shown first: 0 general, 1 details, 2 path
};
typedef CRYPTUI_VIEWCERTIFICATE_STRUCTA* PCRYPTUI_VIEWCERTIFICATE_STRUCTA;
typedef const CRYPTUI_VIEWCERTIFICATE_STRUCTA* PCCRYPTUI_VIEWCERTIFICATE_STRUCTA;

extern "C" {

// Lists the certificates of the display stores (subject, issuer, expiry, friendly name; sortable,
// each viewable) and lets the user choose. Single selection: the chosen certificate, a new
// reference the caller frees with CertFreeCertificateContext; null when the user cancels
// (ERROR_CANCELLED). Multiple selection: the chosen certificates are added to
// hSelectedCertStore and the result is null (ERROR_CANCELLED when the user cancels).
// E_INVALIDARG for a null structure, a wrong dwSize, no display store, or multiple selection
// without hSelectedCertStore.
PCCERT_CONTEXT CryptUIDlgSelectCertificateW(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW pcsc);

// Shows the certificate: its general information, every field and extension (decoded and raw)
// and its certification path with the trust status of each element. The certificate's
// properties are not edited here, so *pfPropertiesChanged (when not null) becomes FALSE.
// TRUE when the dialog was shown; FALSE with E_INVALIDARG for a null structure, a wrong dwSize
// or no certificate.
BOOL CryptUIDlgViewCertificateA(PCCRYPTUI_VIEWCERTIFICATE_STRUCTA pCertViewInfo, BOOL* pfPropertiesChanged);

// ---- The layer's own windows ----

// Puts this library's provider PIN window and message box into the core's table of window hooks
// (win32/windowhooks.h), for the rest of the process. A program that is to show them calls it
// once at start-up: linking the library alone registers nothing. Returns TRUE.
BOOL CryptUIInstallWindowHooks(void);

// The window icon, from these image files (sizes of one picture), of the Qt application that
// this library makes for a process without one (the file-manager host) while it shows a message
// box. The files are read when the box is shown; a file that does not load is left out. Returns
// TRUE, or FALSE when files is null and count is not 0.
BOOL CryptUISetOwnApplicationIcon(const char* const* files, DWORD count);

}  // extern "C"
