#include "report/signaturereport.h"

#include "core/ostrelerrors.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "report/signatureinfo.h"

#include <QAbstractMessageHandler>
#include <QAbstractXmlReceiver>
#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlNamePool>
#include <QXmlQuery>

#include <win32/errors.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace ostrel {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("ostrel::SignInfoForm", text);
}

// The system's reason of an errno value in the user's language, as every system text of the
// program, without its full stop: the sentence around it ends itself.
QString SystemReason(int errnoValue)
{
    QString text = GetSystemErrorText(PlatformWin32ErrorFromErrno(errnoValue), nullptr);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// An element without attributes around escaped content.
QString Element(const char* name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), EscapeXml(value));
}

QString Flag(bool valid)
{
    return valid ? QStringLiteral("1") : QStringLiteral("0");
}

// The file value of a container: the path of a top-level node, the file name of a nested one
// (nested containers lie in temporary folders that are gone by now).
QString FileValue(const tasks::VerifyResultNode& node, const QString& path)
{
    return node.parentId == 0 ? path : QFileInfo(path).fileName();
}

// Serialises the transformation's result as HTML, as libxml2's HTML writer does: no
// indentation, void elements without an end tag, "&", "<" and ">" escaped in text, and '"'
// in attribute values too.
class HtmlWriter : public QAbstractXmlReceiver {
public:
    HtmlWriter(const QXmlNamePool& pool, QString* out) : m_pool(pool), m_out(out) {}

    void startElement(const QXmlName& name) override
    {
        CloseStartTag();
        const QString local = name.localName(m_pool);
        *m_out += QLatin1Char('<') + local;
        m_open.append(local);
        m_tagOpen = true;
    }
    void endElement() override
    {
        CloseStartTag();
        const QString local = m_open.takeLast();
        if (!IsVoid(local)) *m_out += QStringLiteral("</") + local + QLatin1Char('>');
    }
    void attribute(const QXmlName& name, const QStringRef& value) override
    {
        QString text = value.toString();
        text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
            .replace(QLatin1Char('<'), QLatin1String("&lt;"))
            .replace(QLatin1Char('>'), QLatin1String("&gt;"))
            .replace(QLatin1Char('"'), QLatin1String("&quot;"));
        *m_out += QLatin1Char(' ') + name.localName(m_pool) + QStringLiteral("=\"") + text + QLatin1Char('"');
    }
    void characters(const QStringRef& value) override
    {
        CloseStartTag();
        QString text = value.toString();
        text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
            .replace(QLatin1Char('<'), QLatin1String("&lt;"))
            .replace(QLatin1Char('>'), QLatin1String("&gt;"));
        *m_out += text;
    }
    void atomicValue(const QVariant& value) override
    {
        const QString text = value.toString();
        characters(QStringRef(&text));
    }
    void endDocument() override {}
    void comment(const QString&) override {}
    void startDocument() override {}
    void processingInstruction(const QXmlName&, const QString&) override {}
    void namespaceBinding(const QXmlName&) override {}
    void startOfSequence() override {}
    void endOfSequence() override {}

private:
    static bool IsVoid(const QString& name)
    {
        static const QStringList voids = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                          "link", "meta", "param", "source", "track", "wbr"};
        return voids.contains(name, Qt::CaseInsensitive);
    }
    void CloseStartTag()
    {
        if (m_tagOpen) {
            *m_out += QLatin1Char('>');
            m_tagOpen = false;
        }
    }

    QXmlNamePool m_pool;
    QString* m_out;
    QStringList m_open;
    bool m_tagOpen = false;
};

// Keeps the first error of the XSLT engine; warnings (such as running an XSLT 1.0 stylesheet
// with a 2.0 processor) are dropped.
class ErrorCollector : public QAbstractMessageHandler {
public:
    const QString& First() const { return m_first; }

protected:
    void handleMessage(QtMsgType type, const QString& description, const QUrl&, const QSourceLocation& where) override
    {
        if (type == QtWarningMsg || !m_first.isEmpty()) return;
        // The description is rich text; keep its words only.
        QString text = description;
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        m_first = where.isNull() ? text : QStringLiteral("%1 (%2:%3)").arg(text).arg(where.line()).arg(where.column());
    }

private:
    QString m_first;
};

bool Fail(QString* error, const QString& reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

// The reports folder opened for names relative to it (an O_PATH descriptor), made (one level,
// private to the user) when it is missing. In the work folder it is reached from the
// descriptor of the work folder's check one name at a time, each a folder of the user's own
// that nobody else may write in, never through a link; a folder elsewhere (one the
// installation names) by its path. -1 with the reason in error.
int OpenReportsFolder(const QString& folder, QString* error)
{
    QString rest;
    if (utils::InWorkFolder(folder, &rest)) {
        utils::EntryState state;
        QString where;
        const int fd = utils::OpenFolderInWorkFolder(rest, true, &state, &where);
        if (fd < 0 && state.fault == utils::EntryState::None)
            Fail(error, Tr("The reports folder %1 cannot be used: the work folder %2 cannot be used now.")
                            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(where)));
        else if (fd < 0)
            Fail(error, Tr("The reports folder cannot be used. %1").arg(utils::EntryFaultText(where, state)));
        return fd;
    }
    const QByteArray native = QFile::encodeName(QDir::cleanPath(folder));
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        const int cause = errno;
        Fail(error, Tr("The reports folder %1 cannot be created: %2.")
                        .arg(QDir::toNativeSeparators(folder), SystemReason(cause)));
        return -1;
    }
    const int fd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        Fail(error, Tr("The reports folder %1 cannot be created: %2.")
                        .arg(QDir::toNativeSeparators(folder), SystemReason(cause)));
    }
    return fd;
}

// The XML document of focus transformed with the stylesheet text into HTML; false with a
// reason in error. setFocus gives the query its document and says whether it could be read.
bool Transform(const std::function<bool(QXmlQuery&)>& setFocus, const QString& shownDocument,
               const QString& stylesheet, QString* html, QString* error)
{
    QXmlNamePool pool;
    QXmlQuery query(QXmlQuery::XSLT20, pool);
    ErrorCollector messages;
    query.setMessageHandler(&messages);
    if (!setFocus(query))
        return Fail(error, Tr("The report data %1 cannot be read: %2.").arg(shownDocument, messages.First()));
    if (stylesheet.isEmpty())
        return Fail(error, Tr("The report stylesheet is missing."));
    query.setQuery(stylesheet, QUrl());
    if (!query.isValid()) return Fail(error, Tr("The report stylesheet is not valid: %1.").arg(messages.First()));
    QString out;
    HtmlWriter writer(pool, &out);
    if (!query.evaluateTo(&writer))
        return Fail(error, Tr("The report cannot be transformed: %1.").arg(messages.First()));
    *html = out + QLatin1Char('\n');
    return true;
}

}  // namespace

QString EscapeXml(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        switch (u) {
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '\'': out += QLatin1String("&apos;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '\t': out += QLatin1String("&#9;"); continue;
        case '\n': out += QLatin1String("&#10;"); continue;
        case '\r': out += QLatin1String("&#13;"); continue;
        default: break;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (u < 0x20 || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

QString BytesToHexReversed(const std::vector<unsigned char>& bytes)
{
    QString text;
    text.reserve(static_cast<int>(bytes.size()) * 2);
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
        text += QStringLiteral("%1").arg(static_cast<unsigned>(*it), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

QString BuildCertificateXml(const boost::shared_ptr<Kestrum::Certificate>& certificate)
{
    if (!certificate)
        return QString();
    return Element("subject_name", utils::GetCertSubjectName(certificate)) +
           Element("issuer_name", utils::GetCertIssuerName(certificate)) +
           Element("serial", BytesToHexReversed(certificate->GetSerial())) +
           Element("not_before", FileTimeToText(certificate->NotBefore())) +
           Element("not_after", FileTimeToText(certificate->NotAfter()));
}

QString BuildSignCheckingResultXml(const tasks::VerifyResultNode& node)
{
    if (node.kind != tasks::SignFile)
        return QString();
    QString xml;
    for (const Kestrum::SignCheckingResult& signature : node.signatures) {
        // The verdict of the result list: a signature made with a forgeable algorithm was not
        // checked, and one whose time stamp was refused was not accepted, with the reason.
        QString content;
        switch (GetSignatureVerdict(signature)) {
        case SignatureVerdict::Correct: content = QStringLiteral("<sign is_valid=\"1\"/>"); break;
        case SignatureVerdict::WeakAlgorithm:
            content = QStringLiteral("<sign is_valid=\"0\" weak_algorithm=\"1\"/>");
            break;
        case SignatureVerdict::TimeStampRefused:
            content = QStringLiteral("<sign is_valid=\"0\" refused=\"timestamp\" result_desc=\"%1\"/>")
                          .arg(EscapeXml(TimeStampRefusalText(signature)));
            break;
        case SignatureVerdict::NotCorrect: content = QStringLiteral("<sign is_valid=\"0\"/>"); break;
        }
        const SigningTime signingTime = GetSigningTime(signature);
        if (signingTime.state == SigningTime::Present)
            content += Element("sign_time", FileTimeToText(signingTime.time));
        const boost::shared_ptr<Kestrum::Certificate> certificate = GetSignerCertificate(signature);
        if (certificate) {
            content += QStringLiteral("<certificate is_valid=\"%1\" result_desc=\"%2\">%3</certificate>")
                           .arg(Flag(signature.certificateCheck.code == 0),
                                EscapeXml(utils::GetCertCheckResultText(&signature.certificateCheck)),
                                BuildCertificateXml(certificate));
        }
        // A token that was not checked says so, without a time; one that was has its time,
        // when it has one.
        switch (GetTimeStampState(signature)) {
        case TimeStampState::Absent: break;
        case TimeStampState::NotChecked: content += QStringLiteral("<timestamp is_valid=\"0\" checked=\"0\"/>"); break;
        case TimeStampState::Valid:
            content += QStringLiteral("<timestamp is_valid=\"1\">%1</timestamp>")
                           .arg(EscapeXml(FileTimeToText(signature.timeStampInfo.genTime)));
            break;
        case TimeStampState::Invalid: {
            // A refused token says what refused it and why, in the words of the result window.
            const int status = signature.timeStampInfo.status;
            const char* cause = "token";
            switch (GetTimeStampCause(status)) {
            case TimeStampCause::NotCorrect: break;
            case TimeStampCause::CertificateNotAccepted: cause = "certificate"; break;
            case TimeStampCause::WeakAlgorithm: cause = "weak_algorithm"; break;
            }
            content += QStringLiteral("<timestamp is_valid=\"0\" cause=\"%1\" result_desc=\"%2\">%3</timestamp>")
                           .arg(QLatin1String(cause), EscapeXml(TimeStampStatusText(status)),
                                EscapeXml(FileTimeToText(signature.timeStampInfo.genTime)));
            break;
        }
        }
        xml += QStringLiteral("<sign_checking_result>%1</sign_checking_result>").arg(content);
    }
    return xml;
}

QString BuildContainersXml(const tasks::VerifyResultTree& tree, const std::vector<int>& ids)
{
    QString xml;
    for (int id : ids) {
        const tasks::VerifyResultNode* node = tree.GetNode(id);
        if (node == nullptr)
            continue;
        const QString dataFile = EscapeXml(FileValue(*node, node->dataFile));
        if (node->kind == tasks::SignFile) {
            xml += QStringLiteral("<container data_file=\"%1\" sign_file=\"%2\">%3</container>")
                       .arg(dataFile, EscapeXml(FileValue(*node, node->signFile)), BuildSignCheckingResultXml(*node));
        } else {
            xml += QStringLiteral("<container data_file=\"%1\">%2</container>")
                       .arg(dataFile, BuildContainersXml(tree, tree.GetChildren(id)));
        }
    }
    return xml;
}

QString BuildReportXml(const tasks::VerifyResultTree& tree)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><report time=\"%1\">%2</report>")
        .arg(EscapeXml(utils::DateTimeToString(QDateTime::currentDateTime())),
             BuildContainersXml(tree, tree.GetRoots()));
}

QString ReportBaseName(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    return QStringLiteral("report_%1-%2-%3_%4-%5-%6")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

bool TransformReportXml(const QString& xmlPath, const QString& stylesheet, QString* html, QString* error)
{
    return Transform([&xmlPath](QXmlQuery& query) { return query.setFocus(QUrl::fromLocalFile(xmlPath)); },
                     QDir::toNativeSeparators(xmlPath), stylesheet, html, error);
}

bool WriteReportPage(const QString& folder, const QString& base, const QString& html, QString* path,
                     QString* error)
{
    const int parent = OpenReportsFolder(folder, error);
    if (parent < 0)
        return false;
    const QByteArray bytes = html.toUtf8();
    const auto cannotWrite = [&](const QString& candidate, int cause) {
        ::close(parent);
        return Fail(error, Tr("The report %1 cannot be written: %2.")
                               .arg(QDir::toNativeSeparators(candidate), SystemReason(cause)));
    };
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".html") : QStringLiteral("%1_%2.html").arg(base).arg(n);
        const QString candidate = QDir(folder).filePath(name);
        const QByteArray local = QFile::encodeName(name);
        const int fd =
            ::openat(parent, local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return cannotWrite(candidate, errno);
        int cause = utils::WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ? 0 : errno;
        if (::close(fd) != 0 && cause == 0)
            cause = errno;
        if (cause != 0) {
            ::unlinkat(parent, local.constData(), 0);
            return cannotWrite(candidate, cause);
        }
        *path = candidate;
        ::close(parent);
        return true;
    }
    ::close(parent);
    return Fail(error, Tr("The reports folder %1 holds too many reports of this second.")
                           .arg(QDir::toNativeSeparators(folder)));
}

void OpenReportPage(const QString& path, QObject* context, const ReportNotShown& notShown)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QString program = QStringLiteral("xdg-open");
    // The opener belongs to the program, not to the window that asked: it runs on after the
    // window has closed (in the generic desktop it waits for the browser it started).
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(program);
    opener->setArguments({path});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject* receiver = context != nullptr ? context : opener;
    QObject::connect(opener, &QProcess::errorOccurred, receiver, [=](QProcess::ProcessError failure) {
        if (failure != QProcess::FailedToStart) return;
        opener->deleteLater();
        // Qt's desktop services start a program of their own where they know the desktop.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
        if (notShown) notShown(Tr("The report %1 was written, but no program to show it could be started.").arg(shown));
    });
    QObject::connect(opener, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), receiver,
                     [=](int code, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && code == 0) return;
                         if (!notShown) return;
                         // xdg-open ends with 3 where no program of the desktop takes the page.
                         if (status != QProcess::NormalExit)
                             notShown(Tr("The report %1 was written, but it could not be shown: the program %2 "
                                         "ended abnormally.")
                                          .arg(shown, program));
                         else if (code == 3)
                             notShown(Tr("The report %1 was written, but the desktop has no program to show it (the "
                                         "program %2 ended with the status %3).")
                                          .arg(shown, program)
                                          .arg(code));
                         else
                             notShown(Tr("The report %1 was written, but it could not be shown: the program %2 "
                                         "ended with the status %3.")
                                          .arg(shown, program)
                                          .arg(code));
                     });
    // Gone once it has ended, whoever asked.
    QObject::connect(opener, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), opener,
                     &QObject::deleteLater);
    opener->start();
}

bool CreateSignatureReport(const tasks::VerifyResultTree& tree, QString* htmlPath, QString* error, QObject* context,
                           const ReportNotShown& notShown)
{
    const QString base = ReportBaseName(QDateTime::currentDateTime());
    // The document is transformed from memory: nothing of it is written but the page.
    QByteArray document = BuildReportXml(tree).toUtf8();
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    const QString stylesheet =
        utils::ReadFileToString(QStringLiteral(":/translations/report_to_html_%1.xsl").arg(settings::Language()));
    QString html;
    if (!Transform([&buffer](QXmlQuery& query) { return query.setFocus(&buffer); }, base + QStringLiteral(".xml"),
                   stylesheet, &html, error))
        return false;

    const QString folder = settings::ReportsFolder();
    if (folder.isEmpty())
        return Fail(error, Tr("No reports folder is set."));
    QString path;
    if (!WriteReportPage(folder, base, html, &path, error))
        return false;
    if (htmlPath != nullptr)
        *htmlPath = path;
    OpenReportPage(path, context, notShown);
    return true;
}

}  // namespace ostrel
