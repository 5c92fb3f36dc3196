#include "tasks/signtask.h"

#include "core/localnames.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "tasks/taskfiles.h"
#include "tasks/taskrun.h"

#include <kestrum/folderfile.h>
#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/result.h>
#include <kestrum/signing.h>
#include <kestrum/tspclient.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include <memory>
#include <optional>

namespace ostrel {
namespace tasks {

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("QObject", text);
}

// What to do with an existing detached signature.
enum class ExistingSignature { Replace, AddSign, Cancel };

// The three-way question about an existing detached signature; GUI thread only.
ExistingSignature AskExistingSignature(const QString& path, QWidget* parent) {
    QMessageBox box(QMessageBox::Information, Tr("Request for action with an existing file"),
                    Tr("A file %1 already exists, select the desired action on the file").arg(utils::NameForDisplay(path)),
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* replace = box.addButton(Tr("Replace"), QMessageBox::YesRole);
    QPushButton* addSign = box.addButton(Tr("Add sign"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(Tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() == replace)
        return ExistingSignature::Replace;
    if (box.clickedButton() == addSign)
        return ExistingSignature::AddSign;
    return ExistingSignature::Cancel;
}

// The question asked in the service's (GUI) thread: directly there, by a blocking queued call
// from any other thread. Cancel when it cannot be asked.
ExistingSignature AskExistingSignatureThroughService(QObject* service, const QString& path) {
    QWidget* parent = ServiceWindow(service);
    QObject* context = service != nullptr ? service : QCoreApplication::instance();
    if (context == nullptr)
        return ExistingSignature::Cancel;
    if (context->thread() == QThread::currentThread())
        return AskExistingSignature(path, parent);
    ExistingSignature answer = ExistingSignature::Cancel;
    if (!QMetaObject::invokeMethod(
            context, [&answer, &path, parent] { answer = AskExistingSignature(path, parent); },
            Qt::BlockingQueuedConnection))
        return ExistingSignature::Cancel;
    return answer;
}

// The time-stamp server of the settings. Within a run, the user may stop the wait for it.
std::unique_ptr<Kestrum::tspserverinfo> TimeStampServer() {
    std::unique_ptr<Kestrum::tspserverinfo> server(new Kestrum::tspserverinfo);
    server->requestCert = settings::TSPServerRequestCert();
    server->url = utils::qs2ws(settings::TSPServerUrl());
    if (settings::IsUsingProxyForTSPServer())
        server->proxy = settings::IsUsingDefaultProxyForTSPServer() ? Kestrum::IEProxy
                                                                    : utils::qs2ws(settings::TSPServerProxyUrl());
    if (RunStop* stop = CurrentRunStop()) {
        server->keepWaiting = &RunStop::KeepWaitingThunk;
        server->waitContext = stop;
    }
    return server;
}

}  // namespace

QString CryptoSigner::GetName() const {
    return Tr("Signing");
}

bool CryptoSigner::InitializeImpl(const QString& input, const QString& output, QObject* service) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoSigner::InitializeImpl", logging::ParamsToString(input, output, service));
    inFile = input;
    outFile = output.isEmpty() ? utils::AddSigExtension(input) : output;

    const utils::CertificatePtr cert = settings::SenderCert();
    if (!cert || cert->GetContext() == nullptr) {
        OSTREL_LOG(logging::warning) << "ERROR: Invalid sender cert";
        return false;
    }
    // A file of the task's own temporary folder has a name that nobody else gives a file.
    if (m_folder != nullptr)
        return true;
    if (settings::AttachSign())
        return AskReplaceOutput(service, outFile);

    if (outFile.isEmpty() || !QFile::exists(outFile))
        return true;
    switch (AskExistingSignatureThroughService(service, outFile)) {
    case ExistingSignature::Replace:
        replaceExisting = true;
        return true;
    case ExistingSignature::AddSign:
        replaceExisting = false;
        return true;
    case ExistingSignature::Cancel:
        break;
    }
    OSTREL_LOG(logging::debug) << "User cancel replace file: " << qAsConst(outFile);
    return false;
}

TaskResult CryptoSigner::ExecSubTaskImpl() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoSigner::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile) << " " << QFile::exists(inFile);
    OSTREL_LOG(logging::debug) << "Out file: " << qAsConst(outFile) << " "
                               << QFile::exists(m_folder != nullptr ? m_folder->Reach(outFile) : outFile);
    const bool attached = settings::AttachSign();
    OSTREL_LOG(logging::debug) << "Is attached sign: " << attached;

    const auto fail = [this](const char* record, TaskErrorCode code, const QString& text = QString()) {
        OSTREL_LOG(logging::error) << record << text;
        return TaskResult(inFile, outFile, GetTaskErrorText(code, text), QString());
    };
    if (inFile.isEmpty())
        return fail("Input file is empty", errInFileIsEmpty);
    if (!QFile::exists(inFile))
        return fail("Input file does not exist", errInFileDoesntExist);

    // The signature is made in the work folder, by its name relative to the folder the work
    // folder's check opened, or in its temporary folder through that folder's descriptor. A work
    // folder that cannot be used now (nor its settings, which read as their defaults then), or
    // that is no longer the one the temporary folder was made in, fails the step before anything
    // else, saying why.
    const StepOutput output(ShownOutput());
    std::optional<utils::TempOutput> temporary;
    Kestrum::FolderFile target;
    QString written;  // the work file the library writes
    Reason replaced;
    if (m_folder != nullptr) {
        if (!m_folder->Unchanged(&replaced)) return output.NotMade(inFile, replaced);
        const QByteArray name = m_folder->NameOf(outFile);
        if (name.isEmpty()) return fail("The output is no file of its temporary folder", errWrongPathOfProgram);
        target = Kestrum::FolderFile{m_folder->Folder(), utils::qs2ws(QString::fromLocal8Bit(name)),
                                     utils::qs2ws(outFile)};
        written = outFile;
    } else {
        temporary.emplace();
        if (!temporary->IsValid()) return output.NotMade(inFile, temporary->Problem());
        target = LibraryOutput(*temporary);
        written = temporary->Path();
    }

    // The certificate may have left the store since the initialisation.
    const utils::CertificatePtr cert = settings::SenderCert();
    if (!cert || cert->GetContext() == nullptr)
        return fail("Could not find the sign certificate in the store", errCSPNotFoundForSignCert);
    const DWORD providerType = GetSignKeyProvType(cert->GetContext());
    if (providerType == 0)
        return fail("Could not find a suitable crypto provider for sign certificate", errCSPNotFoundForSignCert);
    const unsigned algId = settings::SignAlgId(providerType);
    if (algId == 0)
        return fail("Could not find a suitable hash algorithm in configuration file for CSP type ",
                    errHashAlgNotFoundForCSPInCfg, QString::number(providerType));

    unsigned long flags = 0;
    std::unique_ptr<Kestrum::tspserverinfo> server;
    if (settings::IsInsertingTimeStamp()) {
        server = TimeStampServer();
        flags = Kestrum::SignFlagTimeStamp;
    }
    const bool base64 = settings::Base64Encoding();

    // The signature takes the output's place only when whole; "Add sign" reads the existing
    // signature where it is, so it is never removed.
    Kestrum::Result result;
    bool signedOk;
    if (attached) {
        signedOk = Kestrum::SignAttachFile(utils::qs2ws(inFile), target, *cert, algId, flags, server.get(), base64,
                                           nullptr, &result);
        if (!signedOk)
            OSTREL_LOG(logging::error) << "Kestrum::SignAttachFile failed";
    } else {
        const QString existing = !replaceExisting && QFile::exists(outFile) ? outFile : QString();
        signedOk = Kestrum::SignDetachFile(utils::qs2ws(inFile), target, utils::qs2ws(existing), *cert, algId, flags,
                                           server.get(), base64, nullptr, &result);
        if (!signedOk)
            OSTREL_LOG(logging::error) << "Kestrum::SignDetachFile failed";
    }
    if (!signedOk) return output.LibraryFailure(inFile, written, result);

    if (m_folder != nullptr) {
        // Made in its place; it stands for the output only while the work folder is the one the
        // folder was made in.
        if (!m_folder->Unchanged(&replaced)) return output.NotMade(inFile, replaced);
    } else {
        utils::MoveError placeError;
        if (!PlaceOutput(*temporary, outFile, &placeError))
            return output.PlacementFailure(inFile, written, outFile, placeError, errReplacingFile);
    }
    outFiles.append(outFile);
    return TaskResult(inFile, outFile);
}

DWORD GetSignKeyProvType(PCCERT_CONTEXT certificate) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
    DWORD keySpec = 0;
    BOOL mustRelease = FALSE;
    if (!CryptAcquireCertificatePrivateKey(certificate, 0, nullptr, &provider, &keySpec, &mustRelease))
        return 0;
    Kestrum::CryptProviderInfo info;
    const bool known = Kestrum::GetCryptProviderInfo(static_cast<HCRYPTPROV>(provider), info);
    if (mustRelease)
        CryptReleaseContext(static_cast<HCRYPTPROV>(provider), 0);
    return known ? info.type : 0;
}

}  // namespace tasks
}  // namespace ostrel
