// The signature-check report: the verification result tree written as an XML document, turned
// into an HTML page by the compiled-in stylesheet of the interface language, saved in the
// reports folder and opened with the desktop's handler for HTML files.
//
// The XML document ("report" > "container" > "sign_checking_result") is one line of UTF-8. A
// signature that was not checked because its algorithm is forgeable (MD5) carries
// weak_algorithm="1" on its "sign" element; a refused time stamp carries on its "timestamp"
// element what refused it, cause="token" (the token is not correct), "certificate" (its
// service's certificate is not accepted) or "weak_algorithm" (not checked), and the reason in the
// result window's words (result_desc).
// Every text value goes through EscapeXml, so the document is well-formed XML 1.0 whatever the
// certificates, file names and time-stamp tokens hold.
#pragma once

#include "report/verifyresulttree.h"

#include <kestrum/certificate.h>

#include <boost/shared_ptr.hpp>

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

class QObject;

namespace ostrel {

// The elements of the document.
QString BuildReportXml(const tasks::VerifyResultTree& tree);
QString BuildContainersXml(const tasks::VerifyResultTree& tree, const std::vector<int>& ids);
QString BuildSignCheckingResultXml(const tasks::VerifyResultNode& node);
QString BuildCertificateXml(const boost::shared_ptr<Kestrum::Certificate>& certificate);

// Replaces "&", "<", ">", "'" and '"' by their entities. Characters that XML 1.0 cannot hold
// (control characters other than tab, line feed and carriage return, unpaired surrogates,
// U+FFFE and U+FFFF) become U+FFFD; tab, line feed and carriage return become character
// references, so they survive in attribute values too.
QString EscapeXml(const QString& text);

// The bytes from the last to the first, each as two upper-case hexadecimal digits.
QString BytesToHexReversed(const std::vector<unsigned char>& bytes);

// "report_2026-3-5_9-7-2": the local time's parts without leading zeros.
QString ReportBaseName(const QDateTime& time);

// Transforms the XML file with the stylesheet text into HTML (the HTML serialisation: void
// elements without an end tag, no indentation). False with a reason in error.
bool TransformReportXml(const QString& xmlPath, const QString& stylesheet, QString* html, QString* error);

// Writes the page into the folder under a name no other file has: base.html, or base_2.html,
// base_3.html, ...; the file is created exclusively and private to the user. On success path
// receives its path; on failure error receives the reason.
bool WriteReportPage(const QString& folder, const QString& base, const QString& html, QString* path,
                     QString* error);

// What to do when a written report could not be shown: called in the GUI thread with a whole
// sentence that says where the report was saved and why it was not shown.
using ReportNotShown = std::function<void(const QString& text)>;

// Hands the page to the desktop's opener, xdg-open (which asks the desktop for the program that
// shows HTML pages), and lets it run on; where there is no xdg-open, to Qt's desktop services.
// The opener tells only by its end whether it found a program: notShown is called, as long as
// context lives, when it cannot be started or ends with a failure (no program for HTML pages,
// a program that would not start).
void OpenReportPage(const QString& path, QObject* context, const ReportNotShown& notShown);

// Writes the report of the tree into the reports folder and opens it (OpenReportPage with
// context and notShown). A report never replaces another: when the name of this second is taken,
// "_2", "_3", ... is appended. True once the page is written; htmlPath (when given) receives the
// page's path. On failure error receives the reason.
bool CreateSignatureReport(const tasks::VerifyResultTree& tree, QString* htmlPath, QString* error,
                           QObject* context = nullptr, const ReportNotShown& notShown = ReportNotShown());

}  // namespace ostrel
